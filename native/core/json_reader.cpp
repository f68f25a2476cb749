/*
 * Builds a JSON document from text through nlohmann's SAX callbacks and reports faults in Spanish
 * with a line and column. parse_bridge_json runs a StrictDomSax over the text; its callbacks grow
 * the tree under root_, and one that returns false stops the parse. The library's own faults
 * arrive in parse_error and are translated by library_message, while a repeated key goes through
 * fail_at_token and a leftover NUL through reached_true_end. These three store their text, with
 * position_suffix added, in error_, which parse hands back. Translation matches the library's
 * English against fixed tables, and a description that doesn't fit stays in English.
 */
#include "core/json_reader.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace quillbox::core {

std::string position_suffix(std::string_view text, std::size_t offset) {
    // Clamping keeps substr from throwing and turns a larger offset into the end of the text.
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const auto last_break = before.rfind('\n');
    // Without an earlier newline the line starts at 0; otherwise it starts just after the break.
    const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
    return " en la línea " + std::to_string(line) + ", columna " + std::to_string(offset - line_start + 1);
}

std::string json_type_text(nlohmann::json::value_t type) {
    using value_t = nlohmann::json::value_t;
    switch (type) {
        case value_t::null: return "null";
        case value_t::boolean: return "un booleano";
        // The three number kinds share one wording, since they differ in how the library stores a
        // number and not in the JSON type.
        case value_t::number_integer:
        case value_t::number_unsigned:
        case value_t::number_float: return "un número";
        case value_t::string: return "un texto";
        case value_t::object: return "un objeto";
        case value_t::array: return "una lista";
        case value_t::binary: return "datos binarios";
        case value_t::discarded: break;
    }
    return "un valor descartado";
}

namespace {

// One exact translation pair. The tables fill both views from string literals, so a view returned
// from a lookup stays valid for the whole run.
struct Wording {
    std::string_view english;
    std::string_view spanish;
};

// The library's words for what it read or expected (its token names) and where it was.
constexpr Wording token_words[] = {
    {"'[', '{', or a literal", "'[', '{' o un literal"},
    {"true literal", "el literal true"},
    {"false literal", "el literal false"},
    {"null literal", "el literal null"},
    {"string literal", "un texto"},
    {"number literal", "un número"},
    {"end of input", "el final del texto"},
    {"<parse error>", "un error de lectura"},
    {"<uninitialized>", "nada"},
    {"unknown token", "algo desconocido"},
    {"'['", "'['"},
    {"'{'", "'{'"},
    {"']'", "']'"},
    {"'}'", "'}'"},
    {"':'", "':'"},
    {"','", "','"},
};
// These fill the <context> slot of a syntax error; a context not listed here leaves the whole
// description in English.
constexpr Wording context_words[] = {
    {"value", "un valor"},
    {"object key", "una clave de objeto"},
    {"object separator", "el separador de objeto"},
    {"array", "una lista"},
    {"object", "un objeto"},
};
// The lexer's descriptions; control characters are worded by pattern below.
constexpr Wording lexer_words[] = {
    {"invalid string: ill-formed UTF-8 byte", "texto no válido: byte UTF-8 mal formado"},
    {"invalid string: missing closing quote", "texto no válido: faltan las comillas de cierre"},
    {"invalid string: '\\u' must be followed by 4 hex digits",
     "texto no válido: '\\u' debe ir seguido de 4 dígitos hexadecimales"},
    {"invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF",
     "texto no válido: el sustituto U+D800..U+DBFF debe ir seguido de U+DC00..U+DFFF"},
    {"invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF",
     "texto no válido: el sustituto U+DC00..U+DFFF debe seguir a U+D800..U+DBFF"},
    {"invalid string: forbidden character after backslash",
     "texto no válido: carácter no permitido tras la barra invertida"},
    {"invalid number; expected digit after '-'", "número no válido: se esperaba un dígito tras '-'"},
    {"invalid number; expected digit after '.'", "número no válido: se esperaba un dígito tras '.'"},
    {"invalid number; expected digit after exponent sign",
     "número no válido: se esperaba un dígito tras el signo del exponente"},
    {"invalid literal", "literal no válido"},
    {"invalid BOM; must be 0xEF 0xBB 0xBF if given", "marca de orden de bytes no válida"},
};

// Matches the whole text, never a prefix, so a longer or slightly different phrase yields nullopt
// and the caller can give up on translating it.
template <std::size_t N>
std::optional<std::string_view> exact_wording(const Wording (&table)[N], std::string_view english) {
    for (const auto& w : table) {
        if (w.english == english) return w.spanish;
    }
    return std::nullopt;
}

std::optional<std::string> lexer_wording(std::string_view english) {
    if (const auto fixed = exact_wording(lexer_words, english)) return std::string(*fixed);
    // "invalid string: control character U+0009 (HT) must be escaped to \u0009 or \t"
    constexpr std::string_view control_prefix = "invalid string: control character ";
    constexpr std::string_view escaped = " must be escaped to ";
    if (!english.starts_with(control_prefix)) return std::nullopt;
    english.remove_prefix(control_prefix.size());
    const auto at = english.find(escaped);
    if (at == std::string_view::npos) return std::nullopt;
    std::string spanish = "texto no válido: el carácter de control " + std::string(english.substr(0, at)) +
                          " debe escaparse como ";
    std::string_view forms = english.substr(at + escaped.size());
    // Only some control characters have a short escape; the others list a single form with no " or
    // ". The 4 skips the length of that separator.
    if (const auto alt = forms.find(" or "); alt != std::string_view::npos) {
        spanish.append(forms.substr(0, alt)).append(" o ").append(forms.substr(alt + 4));
    } else {
        spanish.append(forms);
    }
    return spanish;
}

// "syntax error while parsing <context> - <what went wrong>[; expected <token>]", as the library's
// parser builds it; nullopt when the text has another shape (a newer library), which then stays as is.
std::optional<std::string> syntax_error_wording(std::string_view english) {
    constexpr std::string_view head = "syntax error ";
    if (!english.starts_with(head)) return std::nullopt;
    english.remove_prefix(head.size());
    std::string spanish = "error de sintaxis";
    constexpr std::string_view while_parsing = "while parsing ";
    // The context is optional: "syntax error - ..." goes straight to the dash test below.
    if (english.starts_with(while_parsing)) {
        english.remove_prefix(while_parsing.size());
        const auto dash = english.find(" - ");
        if (dash == std::string_view::npos) return std::nullopt;
        const auto context = exact_wording(context_words, english.substr(0, dash));
        if (!context) return std::nullopt;
        spanish.append(" al leer ").append(*context);
        // Skips only the space before the dash, so the text starts with "- " just as it does when
        // there is no context.
        english.remove_prefix(dash + 1);
    }
    if (!english.starts_with("- ")) return std::nullopt;
    english.remove_prefix(2);
    spanish += ": ";

    // The expected part is cut off the end first, because the tests below need the rest to be
    // exactly one token name or to end in a quote. "unexpected ']'; expected end of input" leaves
    // "unexpected ']'", and the saved Spanish tail is put back in the return.
    std::string expected;
    constexpr std::string_view expected_head = "; expected ";
    for (const auto& w : token_words) {
        const std::string tail = std::string(expected_head) + std::string(w.english);
        if (english.ends_with(tail)) {
            expected = "; se esperaba " + std::string(w.spanish);
            english.remove_suffix(tail.size());
            break;
        }
    }
    constexpr std::string_view unexpected = "unexpected ";
    constexpr std::string_view last_read = "; last read: '";
    if (english.starts_with(unexpected)) {
        const auto token = exact_wording(token_words, english.substr(unexpected.size()));
        // Giving up here drops the Spanish built so far, so a message is never half translated.
        if (!token) return std::nullopt;
        spanish.append("no se esperaba ").append(*token);
    } else if (const auto read = english.find(last_read); read != std::string_view::npos && english.ends_with('\'')) {
        // The first "; last read: '" is the split point, so the same words inside the quoted input
        // can't move it.
        const auto description = lexer_wording(english.substr(0, read));
        if (!description) return std::nullopt;
        // The token keeps its closing quote from the English text, which is why none is appended
        // after it.
        const std::string_view token = english.substr(read + last_read.size());
        spanish.append(*description).append("; lo último leído: '").append(token);
    } else {
        return std::nullopt;
    }
    return spanish + expected;
}

}  // namespace

// Peels off the tag, then the position, and translates what remains. The position goes because the
// library's own line and column would repeat the suffix that parse_error adds.
std::string library_message(const nlohmann::json::exception& ex) {
    std::string_view what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: <description>"
    if (what.starts_with("[json.exception.")) {
        if (const auto tag_end = what.find("] "); tag_end != std::string_view::npos) what.remove_prefix(tag_end + 2);
    }
    // Only parse errors carry a position. Cutting at the first ": " is enough, as the position
    // before it contains none. A number overflow has only the tag, so it skips this step.
    if (what.starts_with("parse error")) {
        if (const auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    return spanish_library_text(what);
}

std::string spanish_library_text(std::string_view english) {
    if (auto syntax = syntax_error_wording(english)) return *std::move(syntax);
    // nlohmann 3.11.3 (Debian 13) words an empty text so; 3.11.2 (Debian 12) as any other early end.
    if (english == "attempting to parse an empty input; check that your input string or stream contains the expected JSON") {
        // This is the same sentence the tables would build for an early end in a value, so an
        // empty text reads alike under both wordings.
        return "error de sintaxis al leer un valor: no se esperaba el final del texto; se esperaba '[', '{' o un literal";
    }
    constexpr std::string_view overflow = "number overflow parsing ";
    // The rest is the number as the library quotes it, and it is kept unchanged.
    if (english.starts_with(overflow)) return "número fuera de rango: " + std::string(english.substr(overflow.size()));
    return std::string(english);
}

bool TextSax::parse_error(std::size_t chars_read, const std::string& /*last_token*/,
                          const nlohmann::json::exception& ex) {
    // The lexer counts the end of the input as one more character read.
    error_ = library_message(ex) + position_suffix(text_, chars_read == 0 ? 0 : chars_read - 1);
    // False tells the parser to stop; error_ must be set before this.
    return false;
}

// Must be called from within the callback that reports the token, while the cursor still stands
// where the lexer stopped.
bool TextSax::fail_at_token(std::string message, bool number_token) {
    // The number of bytes handed to the lexer so far, which is also the offset just past the last
    // one.
    auto consumed = static_cast<std::size_t>(cursor_.next - text_.data());
    // Takes back the byte read after a number. In "12," three bytes are consumed, so this leaves 2
    // and the fault lands on the "2" at offset 1. In "12" the lexer met the end instead and
    // consumed nothing extra, so there is nothing to take back.
    if (number_token && !cursor_.reached_end && consumed > 0) --consumed;
    error_ = std::move(message) + position_suffix(text_, consumed == 0 ? 0 : consumed - 1);
    return false;
}

bool TextSax::reached_true_end() {
    // A NUL inside a string or before the document ends is already a fault, so the first NUL
    // left in a text that parsed lies after the document.
    const auto nul = text_.find('\0');
    if (nul == std::string_view::npos) return true;
    error_ = "error de sintaxis al leer un valor: no se esperaba un byte NUL; se esperaba el final del texto" +
             position_suffix(text_, nul);
    return false;
}

namespace {

// Builds the document like nlohmann's own DOM parser, and stops at the first repeated key.
class StrictDomSax : public TextSax {
public:
    using json = nlohmann::json;
    using TextSax::TextSax;

    // Good for one call per object, because success moves the document out of root_.
    std::expected<json, std::string> parse() {
        if (run(*this)) return std::move(root_);
        return std::unexpected(error());
    }

    bool null() { return put(json(nullptr)); }
    bool boolean(bool value) { return put(json(value)); }
    // Signed, unsigned and floating numbers have separate callbacks, so each value keeps the
    // number kind the library chose for it.
    bool number_integer(json::number_integer_t value) { return put(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return put(json(value)); }
    bool number_float(json::number_float_t value, const std::string& /*text*/) { return put(json(value)); }
    // The library passes its string buffer by non-const reference, which allows the text to be
    // moved instead of copied.
    bool string(std::string& value) { return put(json(std::move(value))); }
    // The SAX interface requires this callback, although JSON text has no binary values.
    bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }

    bool start_object(std::size_t /*size*/) { return open(json::object()); }
    bool start_array(std::size_t /*size*/) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Runs before the key's value is read, so a repeated key stops the parse before its value is
    // looked at.
    bool key(std::string& name) {
        // The parser reports keys only inside an object, so open_ is not empty and its last entry
        // is that object. Looking at this one alone lets {"a":{"a":1}} pass while {"a":1,"a":2}
        // fails.
        auto& members = open_.back()->get_ref<json::object_t&>();
        // The lexer has just taken the closing quote and nothing after it, so the default
        // number_token fits. In {"a":1,"a":2} the fault is placed at column 10, the closing quote
        // of the second key.
        if (members.contains(name)) return fail_at_token("clave \"" + name + "\" repetida");
        key_ = std::move(name);
        return true;
    }

private:
    // Stores a value where the document has got to and returns its address: the root if nothing is
    // open, else the end of the open array or the pending key of the open object.
    json* place(json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            auto& items = parent.get_ref<json::array_t&>();
            items.push_back(std::move(value));
            // This address holds until the next push_back on the same array. That can't come while
            // a container stored here is open, since values then go to the inner container.
            return &items.back();
        }
        auto& members = parent.get_ref<json::object_t&>();
        // key has already ruled out a duplicate, so emplace inserts here. Were the key present, it
        // would keep the old value and discard the new one.
        return &members.emplace(std::move(key_), std::move(value)).first->second;
    }
    // For values that hold no others: the address from place is dropped, as nothing will be added
    // to them.
    bool put(json&& value) {
        place(std::move(value));
        return true;
    }
    // The empty container is put in its final place first and filled there, so closing it moves
    // nothing.
    bool open(json&& container) {
        open_.push_back(place(std::move(container)));
        return true;
    }
    // The parser pairs each end with its start, so there is an entry to pop, and the enclosing
    // container becomes the target again.
    bool close() {
        open_.pop_back();
        return true;
    }

    // open_ points into this tree, so it must stay put during the parse; the base class forbids
    // copying.
    json root_;
    std::vector<json*> open_;  // innermost last; a container's address is stable while it is open
    // The name waiting for its value, set by key and moved out by place. A nested container uses
    // it up when it opens, so the keys inside can reuse it.
    std::string key_;
};

}  // namespace

// The handler only borrows text, which must stay alive during the call; the returned document or
// error owns its data.
std::expected<nlohmann::json, std::string> parse_bridge_json(std::string_view text) {
    try {
        StrictDomSax sax(text);
        return sax.parse();
    } catch (const std::exception& ex) {
        // Exceptions derived from std::exception, such as a failed allocation, become an error
        // value with their own text, so callers have one way to handle failure.
        return std::unexpected(std::string(ex.what()));
    }
}

}  // namespace quillbox::core
