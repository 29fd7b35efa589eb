/*
 * Strict lookups in parsed JSON records: read_text builds on read_required, so an absent key and a
 * value of the wrong kind raise different exceptions, both carrying the key.
 */
#include "engine/type/spotify.h"

namespace listferry {

namespace {

const char* kind_of(const Json& value) { return value.type_name(); }

}  // namespace

const Json& read_required(const Json& record, std::string_view key) {
    if (!record.is_object())
        throw MissingKey(std::string(key), "record is " + std::string(kind_of(record)) +
                                               ", not a map; cannot read key '" + std::string(key) + "'");
    const auto it = record.find(key);
    if (it == record.end())
        throw MissingKey(std::string(key), "record has no key '" + std::string(key) + "'");
    // A null value counts as present and is returned as it is; the reference lives only as long as
    // `record`.
    return *it;
}

const std::string& read_text(const Json& record, std::string_view key) {
    const Json& value = read_required(record, key);
    if (!value.is_string())
        throw WrongType(std::string(key),
                        "key '" + std::string(key) + "' holds " + kind_of(value) + ", not text");
    return value.get_ref<const std::string&>();
}

}  // namespace listferry
