// private_file.h: files that only their owner may read, such as stored tokens. A write goes to a
// new temporary file of mode 0600 beside the target, reaches the disk and is then renamed over the
// target, so readers see the old text or the new, never a half-written or wider-readable file.
// Threads: any thread; two writes to the same path at once leave one of the two texts.
#pragma once

#include <filesystem>
#include <string_view>

namespace listferry::files {

// Replaces `path` with a file of mode 0600 holding `text`, whatever the umask or an older file's
// mode. Throws std::runtime_error naming the file; the temporary is removed then.
void write_private_file(const std::filesystem::path& path, std::string_view text);

}  // namespace listferry::files
