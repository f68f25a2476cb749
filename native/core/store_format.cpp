// The store's text is written here by hand rather than by ordered_json's dump: the same bytes,
// several times faster, which a save of a large store needs (bench/store measures both). One
// writer makes both layouts (the file's, and the compact command result); writer_test compares
// it with dump.
#include "core/store_format.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/json_reader.hpp"
#include "core/fast_reader.hpp"
#include "core/utf8.hpp"

namespace quillbox::core {
namespace {

using json = nlohmann::json;
using namespace std::string_view_literals;

// The reader's messages, shared by both readers so that text and value faults read alike.
std::string missing_key(std::string_view key) { return "falta la clave \"" + std::string(key) + "\""; }
std::string duplicate_key(std::string_view key) { return "clave \"" + std::string(key) + "\" repetida"; }
std::string wrong_type(std::string_view what, std::string_view expected, json::value_t found) {
    return "tipo no válido para " + std::string(what) + ": se esperaba " + std::string(expected) + " y hay " +
           json_type_text(found);
}
// The expected type comes from the table entry itself: a field with a flag pointer must be a
// boolean, and one without it a string.
std::string wrong_field_type(const SnippetField& field, json::value_t found) {
    return wrong_type("la clave \"" + std::string(field.key) + "\"",
                      json_type_text(field.flag ? json::value_t::boolean : json::value_t::string), found);
}
// Walks the table from its first entry, so with several bits clear the message names the earliest
// field in table order; with all bits set it returns an empty string.
std::string first_missing_field(std::uint32_t seen) {
    for (std::size_t i = 0; i < snippet_fields.size(); ++i) {
        if ((seen & snippet_field_bit(i)) == 0) return missing_key(snippet_fields[i].key);
    }
    return {};
}
constexpr std::string_view store_what = "el documento";
constexpr std::string_view snippets_what = "la clave \"snippets\"";
constexpr std::string_view snippet_what = "un snippet";
const std::string object_text = json_type_text(json::value_t::object);
const std::string array_text = json_type_text(json::value_t::array);

// The store file's string form, as dump writes it: only the escapes JSON requires, lower-case
// \u00xx for the other control characters, everything else (non-ASCII, '/', DEL) as its own bytes.
// It checks the UTF-8 on the way, as dump does. False when the text is not UTF-8.
constexpr std::array<char, 256> escape_table = [] {
    std::array<char, 256> table{};
    // Zero means the byte is copied as it is. The control range goes first so that the short
    // escapes can overwrite it: 0x0A ends as 'n', while 0x01 keeps 'u' and is written in hex.
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    for (int c = 0x80; c < 0x100; ++c) table[static_cast<std::size_t>(c)] = 'm';  // multi-byte
    return table;
}();

// Marks, in the high bit of each of eight bytes, those to escape or check: control characters,
// quote, backslash and non-ASCII. Only the lowest mark is sure to be exact (borrows can mark bytes
// above a real one), and only the lowest is used.
std::uint64_t attention_marks(const char* p) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    std::uint64_t v = 0;
    // Needs eight readable bytes at p, which can have any alignment, hence memcpy.
    std::memcpy(&v, p, sizeof v);
    const auto zero_bytes = [](std::uint64_t x) { return (x - ones) & ~x & high; };
    // The XOR turns a quote or backslash into a zero byte. A line feed gives 0x0A - 0x20 = 0xEA,
    // whose high bit is set; 'a' gives 0x41, unmarked. A space above a line feed loses one more to
    // the borrow, becomes 0xFF and is marked too. Real hits stay marked after a borrow, so a zero
    // result means all eight bytes can be copied as they are.
    return (v & high) | ((v - 0x20 * ones) & ~v & high) | zero_bytes(v ^ (0x22 * ones)) | zero_bytes(v ^ (0x5C * ones));
}

// The marks must not be zero, which would give 8, one past the block. In little-endian order a
// mark in the third byte is bit 23, and 23 / 8 = 2; in big-endian order that byte has 16 zero bits
// above its mark, and 16 / 8 = 2.
std::size_t first_marked_byte(std::uint64_t marks) {
    if constexpr (std::endian::native == std::endian::little) return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
}

// Bytes from run to p are checked but not yet copied; they are appended in one go when an escape
// interrupts them or the text ends. Multi-byte sequences stay in the run. On a false return out
// keeps what was already appended.
bool append_json_string(std::string& out, std::string_view text) {
    out += '"';
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* run = begin;  // first byte not yet copied
    const char* p = begin;
    while (p < end) {
        if (end - p >= 8) {
            const std::uint64_t marks = attention_marks(p);
            if (marks == 0) {
                p += 8;
                continue;
            }
            p += first_marked_byte(marks);
        }
        // The table decides: a byte marked only through a borrow has kind 0 and costs one step.
        const char kind = escape_table[static_cast<unsigned char>(*p)];
        if (kind == 0) {
            ++p;
            continue;
        }
        if (kind == 'm') {
            const auto* at = reinterpret_cast<const unsigned char*>(p);
            // Passing end makes a sequence cut off by the end of the text count as malformed.
            const std::size_t length = utf8_sequence_length(at, reinterpret_cast<const unsigned char*>(end));
            if (length == 0) return false;
            p += length;
            continue;
        }
        out.append(run, p);
        out += '\\';
        if (kind == 'u') {
            constexpr char hex[] = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(*p);
            out += "u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += kind;
        }
        // The new run starts after the escaped byte, which would otherwise be copied raw as well.
        run = ++p;
    }
    out.append(run, end);
    out += '"';
    return true;
}

// Single pass over the text: checks keys, repeats and types as they stream by, skips unknown keys.
class StoreSax : public TextSax {
public:
    using TextSax::TextSax;

    // Good for one read: the store is moved out and the state is not reset.
    std::expected<SnippetStore, std::string> read() {
        if (run(*this)) return std::move(store_);
        return std::unexpected(error());
    }

    bool null() { return scalar(json::value_t::null); }
    bool boolean(bool value) { return scalar(json::value_t::boolean, nullptr, value); }
    // No field takes a number, so only the type is passed on, for the message.
    bool number_integer(json::number_integer_t /*value*/) { return scalar(json::value_t::number_integer); }
    bool number_unsigned(json::number_unsigned_t /*value*/) { return scalar(json::value_t::number_unsigned); }
    bool number_float(json::number_float_t /*value*/, const std::string& /*text*/) {
        return scalar(json::value_t::number_float);
    }
    bool string(std::string& value) { return scalar(json::value_t::string, &value); }
    bool binary(json::binary_t& /*value*/) { return scalar(json::value_t::binary); }

    bool start_object(std::size_t /*size*/) { return open(json::value_t::object); }
    bool start_array(std::size_t /*size*/) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        if (skipping_) return true;
        if (expect_ == Expect::store_key) {
            if (name != "snippets") return skip_next();
            // expect_ is back at store_key once the list closes, so a second "snippets" key
            // arrives here.
            if (seen_snippets_) return fail_at_token(duplicate_key(name));
            seen_snippets_ = true;
            expect_ = Expect::snippets;
            return true;
        }
        field_ = snippet_field_index(name);
        // An index equal to the table's size means an unknown name. Its value is skipped without a
        // record, so unknown keys can repeat.
        if (field_ == snippet_fields.size()) return skip_next();
        const std::uint32_t bit = snippet_field_bit(field_);
        if ((seen_fields_ & bit) != 0) return fail_at_token(duplicate_key(name));
        seen_fields_ |= bit;
        expect_ = Expect::field;
        return true;
    }

private:
    // Names what must come next. For {"snippets":[]} the states run store, store_key, snippets,
    // snippet, store_key, done; each snippet in the list adds field_key, then field and field_key
    // again for each known key, and goes back to snippet.
    enum class Expect { store, store_key, snippets, snippet, field_key, field, done };

    // Leaves expect_ alone, so that reading resumes at the next key of the same object. For the
    // value [1,{"a":2}] the depth goes 1, 2, 1, 0, and the last close ends the skip.
    bool skip_next() {
        skipping_ = true;
        skip_depth_ = 0;
        return true;
    }

    bool scalar(json::value_t type, std::string* text = nullptr, bool flag = false) {
        if (skipping_) {
            // At depth 0 the scalar is the whole skipped value; deeper down it is only a part of
            // it.
            if (skip_depth_ == 0) skipping_ = false;
            return true;
        }
        const bool number = type == json::value_t::number_integer || type == json::value_t::number_unsigned ||
                            type == json::value_t::number_float;
        switch (expect_) {
            case Expect::store: return fail_at_token(wrong_type(store_what, object_text, type), number);
            case Expect::snippets: return fail_at_token(wrong_type(snippets_what, array_text, type), number);
            case Expect::snippet: return fail_at_token(wrong_type(snippet_what, object_text, type), number);
            case Expect::field: {
                const SnippetField& field = snippet_fields[field_];
                if (field.flag) {
                    if (type != json::value_t::boolean) return fail_at_token(wrong_field_type(field, type), number);
                    current_.*field.flag = flag;
                } else {
                    if (type != json::value_t::string) return fail_at_token(wrong_field_type(field, type), number);
                    // text is not null here: string() is the one caller that passes this type, and
                    // it passes the address too.
                    current_.*field.text = *text;
                }
                expect_ = Expect::field_key;
                return true;
            }
            default: return true;  // the parser reports keys through key()
        }
    }

    bool open(json::value_t type) {
        if (skipping_) {
            ++skip_depth_;
            return true;
        }
        switch (expect_) {
            case Expect::store:
                if (type != json::value_t::object) return fail_at_token(wrong_type(store_what, object_text, type));
                expect_ = Expect::store_key;
                return true;
            case Expect::snippets:
                if (type != json::value_t::array) return fail_at_token(wrong_type(snippets_what, array_text, type));
                expect_ = Expect::snippet;
                return true;
            case Expect::snippet:
                if (type != json::value_t::object) return fail_at_token(wrong_type(snippet_what, object_text, type));
                // The previous snippet was moved from and its bits are still set; without the
                // reset, the next one would fail on repeated keys.
                current_ = Snippet{};
                seen_fields_ = 0;
                expect_ = Expect::field_key;
                return true;
            case Expect::field: return fail_at_token(wrong_field_type(snippet_fields[field_], type));
            default: return true;
        }
    }

    // Needs no type, because the parser only reports balanced brackets and expect_ tells which
    // container ends.
    bool close() {
        if (skipping_) {
            if (--skip_depth_ == 0) skipping_ = false;
            return true;
        }
        switch (expect_) {
            case Expect::field_key:  // end of a snippet
                // Fields can come in any order, so a missing one is known only at the closing
                // brace.
                if (seen_fields_ != all_snippet_fields) return fail_at_token(first_missing_field(seen_fields_));
                store_.snippets.push_back(std::move(current_));
                expect_ = Expect::snippet;
                return true;
            case Expect::snippet:  // end of the list
                expect_ = Expect::store_key;
                return true;
            case Expect::store_key:  // end of the document
                if (!seen_snippets_) return fail_at_token(missing_key("snippets"));
                expect_ = Expect::done;
                return true;
            default: return true;
        }
    }

    Expect expect_ = Expect::store;
    bool skipping_ = false;
    std::size_t skip_depth_ = 0;  // open containers inside the value being skipped
    bool seen_snippets_ = false;
    // One bit per index of snippet_fields, for the snippet being read.
    std::uint32_t seen_fields_ = 0;
    // Meaningful only while expect_ is field.
    std::size_t field_ = 0;
    Snippet current_;
    SnippetStore store_;
};

}  // namespace

std::expected<SnippetStore, std::string> read_store_text(std::string_view text) {
    FastReader fast;
    return read_store_text(text, fast);
}

std::expected<SnippetStore, std::string> read_store_text(std::string_view text, FastReader& fast) {
    // nlohmann skips a byte-order mark without a word; the store format does not allow one.
    if (starts_with_byte_order_mark(text)) {
        return std::unexpected("el texto empieza con una marca de orden de bytes (BOM), que no se admite" +
                               position_suffix(text, 0));
    }
    // An empty result is no verdict on the text: the strict reader starts again from the beginning
    // and either accepts it or words the error.
    if (auto read = fast.read_store(text)) return std::move(*read);
    try {
        StoreSax sax(text);
        return sax.read();
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
}

// Looks up each known key instead of walking the object, so unknown keys are ignored and, with
// several faults in one snippet, the first in table order is reported. A null value counts as
// present and fails on its type.
std::expected<SnippetStore, std::string> read_store_value(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(wrong_type(store_what, object_text, value.type()));
    const auto list = value.find("snippets");
    if (list == value.end()) return std::unexpected(missing_key("snippets"));
    if (!list->is_array()) return std::unexpected(wrong_type(snippets_what, array_text, list->type()));

    SnippetStore store;
    store.snippets.reserve(list->size());
    for (const json& item : *list) {
        if (!item.is_object()) return std::unexpected(wrong_type(snippet_what, object_text, item.type()));
        Snippet snippet;
        for (const SnippetField& field : snippet_fields) {
            const auto found = item.find(field.key);
            if (found == item.end()) return std::unexpected(missing_key(field.key));
            if (field.flag) {
                if (!found->is_boolean()) return std::unexpected(wrong_field_type(field, found->type()));
                snippet.*field.flag = found->get<bool>();
            } else {
                if (!found->is_string()) return std::unexpected(wrong_field_type(field, found->type()));
                snippet.*field.text = found->get_ref<const std::string&>();
            }
        }
        store.snippets.push_back(std::move(snippet));
    }
    return store;
}

nlohmann::ordered_json store_to_json(const SnippetStore& store) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // The array underneath is used directly because json itself has no reserve.
    auto& items = list.get_ref<nlohmann::ordered_json::array_t&>();
    items.reserve(store.snippets.size());
    for (const Snippet& s : store.snippets) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        // ordered_json keeps insertion order, so the table's order becomes the order of the keys.
        for (const SnippetField& field : snippet_fields) {
            if (field.flag) {
                item[field.key] = s.*field.flag;
            } else {
                item[field.key] = s.*field.text;
            }
        }
        items.push_back(std::move(item));
    }
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["snippets"] = std::move(list);
    return document;
}

namespace {

// Where a text that is not UTF-8 stopped the writer.
struct UnwritableText {
    std::size_t snippet;  // counted from 1
    std::string_view key;
};

// The store as JSON text, byte for byte what ordered_json's dump(indent) gives for store_to_json:
// compact for a negative indent, else one member per line. The pieces between the values depend
// on the indent only, so they are made once per call and each field costs two appends.
std::expected<void, UnwritableText> append_store(std::string& out, const SnippetStore& store, int indent) {
    const bool lines = indent >= 0;
    // Appended piece by piece: GCC 12 sees overlapping copies in `"literal" + std::string&&`.
    const auto line = [&](int depth) {
        // Stays empty in the compact layout, so a negative indent never reaches the cast. With
        // indent 2, depth 3 gives a line feed and six spaces.
        std::string text;
        if (lines) {
            text += '\n';
            text.append(static_cast<std::size_t>(depth * indent), ' ');
        }
        return text;
    };
    const std::string_view colon = lines ? "\": "sv : "\":"sv;
    std::array<std::string, snippet_fields.size()> field_heads;
    for (std::size_t f = 0; f < snippet_fields.size(); ++f) {
        std::string& head = field_heads[f];
        // Later heads carry the comma that ends the field before. Keys are written without
        // escaping, so the table's keys must not need it.
        if (f != 0) head += ',';
        head += line(3);
        head += '"';
        head += snippet_fields[f].key;
        head += colon;
    }
    const std::string first_snippet = line(2) + '{';
    const std::string next_snippet = ',' + first_snippet;
    const std::string snippet_end = line(2) + '}';

    // Only an estimate: escapes can make the text longer, and then the string grows again.
    // out.size() is counted because the caller's text stays in front.
    std::size_t size = out.size() + 32;
    for (const Snippet& s : store.snippets) {
        size += lines ? 200 : 120;
        for (const SnippetField& field : snippet_fields) {
            if (field.text) size += (s.*field.text).size();
        }
    }
    out.reserve(size);
    out += '{';
    out += line(1);
    out += "\"snippets";
    out += colon;
    // dump writes an empty array without a line break, even when indented.
    if (store.snippets.empty()) {
        out += "[]"sv;
    } else {
        out += '[';
        for (std::size_t i = 0; i < store.snippets.size(); ++i) {
            const Snippet& s = store.snippets[i];
            out += i == 0 ? first_snippet : next_snippet;
            for (std::size_t f = 0; f < snippet_fields.size(); ++f) {
                const SnippetField& field = snippet_fields[f];
                out += field_heads[f];
                if (field.flag) {
                    out += s.*field.flag ? "true"sv : "false"sv;
                } else if (!append_json_string(out, s.*field.text)) {
                    // The key comes from the snippet_fields table, not from the store or out, so
                    // it stays readable after the return.
                    return std::unexpected(UnwritableText{i + 1, field.key});
                }
            }
            out += snippet_end;
        }
        out += line(1);
        out += ']';
    }
    out += line(0);
    out += '}';
    return {};
}

}  // namespace

bool append_store_json(std::string& out, const SnippetStore& store) { return append_store(out, store, -1).has_value(); }

std::expected<std::string, std::string> write_store_text(const SnippetStore& store) {
    std::string out;
    // The partly written out is dropped on failure; only the snippet's number and key reach the
    // message.
    if (auto written = append_store(out, store, 2); !written) {
        return std::unexpected("UTF-8 no válido en la clave \"" + std::string(written.error().key) + "\" del snippet " +
                               std::to_string(written.error().snippet));
    }
    return out;
}

}  // namespace quillbox::core
