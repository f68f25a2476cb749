/*
 * Compile-time constants that name the product, its version and its maker, declared inline so that
 * each including source file shares one definition.
 */
#pragma once
// Quillbox's identity and maker details: the one place these values live.
#include <string_view>

namespace quillbox::config {

inline constexpr std::string_view product_name = "Quillbox";
inline constexpr std::string_view version = "0.2.1";
// These three repeat the parts of the version text as numbers; nothing checks that they agree, so
// change them together.
inline constexpr int version_major = 0;
inline constexpr int version_minor = 2;
inline constexpr int version_patch = 1;
inline constexpr std::string_view identifier = "com.harrowlake.quillbox";

inline constexpr std::string_view maker_domain = "harrowlake.com";
inline constexpr std::string_view maker_email = "quillbox@harrowlake.com";
// Contains maker_email's address written out again, so a new address goes in both.
inline constexpr std::string_view maintainer = "Harrowlake <quillbox@harrowlake.com>";
inline constexpr std::string_view copyright = "© 2026 Harrowlake";
inline constexpr std::string_view website = "https://harrowlake.com/herramientas/quillbox";
inline constexpr std::string_view repository = "https://git.harrowlake.com/quillbox";
inline constexpr std::string_view license = "MIT";

}  // namespace quillbox::config
