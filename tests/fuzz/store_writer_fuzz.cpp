// Stores of arbitrary texts (valid UTF-8 or not): the writer gives exactly the JSON library's
// dump(2) of the same store, and fails exactly where the library refuses the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/store_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillbox::core;
    FuzzedDataProvider input(data, size);
    SnippetStore store;
    const auto count = input.ConsumeIntegralInRange<std::size_t>(0, 8);
    for (std::size_t i = 0; i < count; ++i) {
        Snippet s;
        for (std::string* field : {&s.id, &s.abbreviation, &s.content, &s.name, &s.group, &s.created, &s.modified}) {
            *field = input.ConsumeRandomLengthString(64);
        }
        s.enabled = input.ConsumeBool();
        store.snippets.push_back(std::move(s));
    }
    std::string expected;
    bool library_refused = false;
    try {
        expected = store_to_json(store).dump(2);
    } catch (const nlohmann::json::type_error&) {
        library_refused = true;  // not UTF-8
    }
    const auto written = write_store_text(store);
    if (written.has_value() == library_refused) std::abort();
    if (written && *written != expected) std::abort();

    std::string compact;
    const bool appended = append_store_json(compact, store);
    if (appended == library_refused) std::abort();
    if (appended && compact != store_to_json(store).dump()) std::abort();
    return 0;
}
