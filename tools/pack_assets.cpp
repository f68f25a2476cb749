// Build-time packer: compresses the page files with Brotli and writes them, with the module
// script's policy hash source, as a generated C++ asset table.
//
//   quillbox_pack_assets --output FILE.cpp --namespace NS --function NAME --root DIR
//                        [--script KEY] KEY...
//
// Each KEY is a request path ("/index.html"); its file is DIR followed by KEY. The table is
// reached through NS::NAME(), declared like embedded_page_assets in config/packed_assets.hpp.
#include <brotli/encode.h>
#include <glib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string output;
    std::string name_space;
    std::string function;
    std::string root;
    std::string script_key;
    std::vector<std::string> keys;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.starts_with("/")) {
            options.keys.push_back(argument);
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const std::string value = argv[++i];
        if (argument == "--output") options.output = value;
        else if (argument == "--namespace") options.name_space = value;
        else if (argument == "--function") options.function = value;
        else if (argument == "--root") options.root = value;
        else if (argument == "--script") options.script_key = value;
        else return std::nullopt;
    }
    if (options.output.empty() || options.name_space.empty() || options.function.empty() || options.root.empty() ||
        options.keys.empty())
        return std::nullopt;
    return options;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::optional<std::string> compress(const std::string& plain) {
    std::string packed(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    std::size_t packed_size = packed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                               reinterpret_cast<const std::uint8_t*>(plain.data()), &packed_size,
                               reinterpret_cast<std::uint8_t*>(packed.data())))
        return std::nullopt;
    packed.resize(packed_size);
    return packed;
}

// "'sha256-" + Base64 of the SHA-256 digest + "'", the policy's hash-source form.
std::string hash_source(const std::string& bytes) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    gsize digest_size = sizeof digest;
    g_checksum_get_digest(checksum, digest, &digest_size);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest, digest_size);
    std::string source = "'sha256-" + std::string(base64) + "'";
    g_free(base64);
    return source;
}

std::string cpp_string(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string byte_array(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() * 5);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += std::to_string(static_cast<unsigned char>(bytes[i]));
        out += (i + 1) % 24 == 0 ? ",\n" : ",";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "uso: quillbox_pack_assets --output FICHERO.cpp --namespace ESPACIO --function NOMBRE "
                     "--root DIR [--script CLAVE] CLAVE...\n";
        return 2;
    }

    std::ostringstream table;
    std::ostringstream arrays;
    std::vector<std::string> hashes;
    for (std::size_t i = 0; i < options->keys.size(); ++i) {
        const auto& key = options->keys[i];
        const auto plain = read_file(options->root + key);
        if (!plain) {
            std::cerr << "quillbox_pack_assets: no se pudo leer " << options->root + key << "\n";
            return 1;
        }
        const auto packed = compress(*plain);
        if (!packed) {
            std::cerr << "quillbox_pack_assets: no se pudo comprimir " << key << "\n";
            return 1;
        }
        if (key == options->script_key) hashes.push_back(hash_source(*plain));
        arrays << "const unsigned char asset_" << i << "[] = {\n" << byte_array(*packed) << "\n};\n";
        table << "    {" << cpp_string(key) << ", asset_" << i << ", " << plain->size() << "},\n";
    }
    if (!options->script_key.empty() && hashes.empty()) {
        std::cerr << "quillbox_pack_assets: el script " << options->script_key << " no está entre los ficheros\n";
        return 1;
    }

    std::ostringstream out;
    out << "// Generated by quillbox_pack_assets from the built page files. Do not edit.\n"
        << "#include \"config/packed_assets.hpp\"\n\n"
        << "namespace {\n\n"
        << arrays.str() << "\n"
        << "const quillbox::config::PackedAsset assets[] = {\n" << table.str() << "};\n\n";
    if (hashes.empty()) {
        out << "const std::span<const std::string_view> script_hashes{};\n\n";
    } else {
        out << "const std::string_view script_hash_list[] = {\n";
        for (const auto& hash : hashes) out << "    " << cpp_string(hash) << ",\n";
        out << "};\nconst std::span<const std::string_view> script_hashes{script_hash_list};\n\n";
    }
    out << "}  // namespace\n\n"
        << "namespace " << options->name_space << " {\n\n"
        << "const quillbox::config::AssetTable& " << options->function << "() {\n"
        << "    static const quillbox::config::AssetTable table{assets, script_hashes};\n"
        << "    return table;\n}\n\n"
        << "}  // namespace " << options->name_space << "\n";

    // Written whole to a side file first so a failed run never leaves half a table behind.
    const std::string partial = options->output + ".part";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush()) {
            std::cerr << "quillbox_pack_assets: no se pudo escribir " << partial << "\n";
            return 1;
        }
    }
    if (std::rename(partial.c_str(), options->output.c_str()) != 0) {
        std::cerr << "quillbox_pack_assets: no se pudo escribir " << options->output << "\n";
        return 1;
    }
    return 0;
}
