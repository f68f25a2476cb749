#pragma once
// The memory limit Quillbox runs under, from its control groups: where one is set, the kernel
// reclaims and then kills inside it long before the machine runs out.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quillbox::gtk {

// One limit file's content, in bytes; nothing for "max", for version 1's "no limit" (a number near
// 2^63) and for anything that is not a number.
std::optional<std::uint64_t> parse_memory_limit(std::string_view text);

// The least limit set on the process's cgroup or any cgroup above it, given the text of
// /proc/self/cgroup: version 2's memory.max and memory.high, version 1's memory.limit_in_bytes and
// memory.memsw.limit_in_bytes (under `root`/memory). Nothing when none is set or none can be read.
std::optional<std::uint64_t> cgroup_memory_limit(std::string_view proc_self_cgroup,
                                                 const std::filesystem::path& root = "/sys/fs/cgroup");

}  // namespace quillbox::gtk
