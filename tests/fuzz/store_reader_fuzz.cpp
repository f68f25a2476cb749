// Any bytes as a store file's text: the reader never crashes, and what it takes is a real JSON
// document that the writer writes back and the reader reads again to the same store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/store_format.hpp"
#include "core/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillbox::core;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto store = read_store_text(text);
    if (!store) return 0;
    // The store file is checked for UTF-8 before it is read; only such texts go further.
    if (!is_valid_utf8(text)) return 0;
    if (!nlohmann::json::accept(text)) std::abort();  // taken by us, refused by the library
    const auto written = write_store_text(*store);
    if (!written) std::abort();
    const auto again = read_store_text(*written);
    if (!again || *again != *store) std::abort();
    if (write_store_text(*again) != written) std::abort();
    return 0;
}
