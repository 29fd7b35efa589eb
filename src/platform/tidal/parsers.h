// parsers.h: the records of our TIDAL client built from the v1 API's JSON, and readers of single
// fields with named defaults. Parsers give nothing for records that are not usable objects; they
// never throw for a missing or mistyped field.
// Threads: plain functions; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/tidal/records.h"

namespace listferry::tidal {

using Json = nlohmann::json;

// The text under `key`, or `fallback` when `record` is no object or the value is not text.
std::string text_or(const Json& record, const char* key, std::string fallback = {});
// The whole number under `key` (a number, or text holding one), or `fallback` (also for a number
// that does not fit 64 bits).
std::int64_t int_or(const Json& record, const char* key, std::int64_t fallback = 0);

std::optional<Track> parse_track(const Json& record);
std::optional<Album> parse_album(const Json& record);
// A playlist record, bare or wrapped as {"playlist": ...}; `session` is the one it was read through.
std::optional<Playlist> parse_playlist(const Json& record, std::shared_ptr<Session> session);

// The objects that `parser` builds from the page's items, in page order. Wrapped items
// ({"item": ..., "type": ...}) are unwrapped; items of a type other than "track" are skipped for
// the track parser; a parser's nothing skips the item.
template <class T, class Parser>
std::vector<T> map_page(const Json& page, Parser parser) {
    std::vector<T> out;
    if (!page.is_object() || !page.contains("items") || !page["items"].is_array()) return out;
    for (const Json& entry : page["items"]) {
        const Json* record = &entry;
        if (entry.is_object() && entry.contains("item") && entry["item"].is_object()) {
            if (entry.contains("type") && entry["type"].is_string() && entry["type"] != "track" &&
                entry["type"] != "TRACK")
                continue;
            record = &entry["item"];
        }
        std::optional<T> parsed = parser(*record);
        if (parsed) out.push_back(std::move(*parsed));
    }
    return out;
}

}  // namespace listferry::tidal
