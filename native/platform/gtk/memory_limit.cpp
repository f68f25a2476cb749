/*
 * Works out the tightest memory limit by walking the cgroup tree. Each line of the process's
 * cgroup list is split into its fields and mapped to a folder under the root, and the limit files
 * there and in each parent folder are read. Every value found is folded into one running minimum,
 * so version 1 and version 2 lines can both contribute.
 */
#include "platform/gtk/memory_limit.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace quillbox::gtk {
namespace {

// Version 1 writes "no limit" as the largest multiple of the page size below 2^63.
constexpr std::uint64_t no_limit_from = std::uint64_t{1} << 62;

std::optional<std::uint64_t> read_limit(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_memory_limit(text);
}

// An absent limit never replaces a known one, so unreadable files and "max" leave the minimum as
// it was.
void take_least(std::optional<std::uint64_t>& least, std::optional<std::uint64_t> limit) {
    if (limit && (!least || *limit < *least)) least = limit;
}

// The limits in `folder` and in every folder above it up to `top`, which counts too.
void least_up_to(std::optional<std::uint64_t>& least, std::filesystem::path folder, const std::filesystem::path& top,
                 std::initializer_list<const char*> files) {
    while (true) {
        for (const char* file : files) take_least(least, read_limit(folder / file));
        // For the path "/" the folder starts as the top with a trailing slash, which compares
        // unequal, so the top is read twice without changing the minimum. The other two tests end
        // the climb at the filesystem root if top is never met.
        if (folder == top || !folder.has_relative_path() || folder.parent_path() == folder) return;
        folder = folder.parent_path();
    }
}

}  // namespace

std::optional<std::uint64_t> parse_memory_limit(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "4096\n" gives 4096, while "max", "12x" and a number too big
    // for 64 bits give nothing.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value >= no_limit_from) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> cgroup_memory_limit(std::string_view proc_self_cgroup, const std::filesystem::path& root) {
    std::optional<std::uint64_t> least;
    while (!proc_self_cgroup.empty()) {
        const std::size_t end = std::min(proc_self_cgroup.find('\n'), proc_self_cgroup.size());
        const std::string_view line = proc_self_cgroup.substr(0, end);
        // Consumed before any check, so each continue below moves on to the next line; the clamp
        // covers a last line without a newline.
        proc_self_cgroup.remove_prefix(std::min(end + 1, proc_self_cgroup.size()));
        // hierarchy-ID:controllers:path; version 2's line has ID 0 and no controllers.
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        std::string_view path = line.substr(second + 1);
        // A ".." component would lead the walk out of root.
        if (path.empty() || path.front() != '/' || path.find("/..") != std::string_view::npos) continue;
        // Joining an absolute path would replace root instead of extending it.
        path.remove_prefix(1);
        if (line.substr(0, first) == "0" && controllers.empty()) {
            least_up_to(least, root / path, root, {"memory.max", "memory.high"});
            continue;
        }
        bool memory = false;
        for (std::string_view rest = controllers; !rest.empty();) {
            const std::size_t comma = std::min(rest.find(','), rest.size());
            // Whole names are compared, so "cpu,memory" matches but a longer name containing
            // "memory" does not.
            memory = memory || rest.substr(0, comma) == "memory";
            rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
        if (memory) least_up_to(least, root / "memory" / path, root / "memory",
                                {"memory.limit_in_bytes", "memory.memsw.limit_in_bytes"});
    }
    return least;
}

}  // namespace quillbox::gtk
