#pragma once
// A minimal WordprocessingML document (one A4 section) packed as a stored ZIP.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorilo::library::Docx {

using Paragraph = std::pair<std::optional<std::string>, std::string>;  // (head, text)

// One w:p element: a run per line, joined by line-break runs.
std::string para(std::string_view text, bool bold, std::optional<int> size, std::optional<std::string_view> color,
                 bool italic);

// The whole .docx file.
std::string make(std::string_view title, std::string_view subtitle, std::string_view memo,
                 const std::vector<Paragraph>& paragraphs);

// Text as XML character data: & < > escaped, and the characters XML 1.0 cannot
// carry at all (most C0 controls, lone surrogates, U+FFFE/U+FFFF) replaced by U+FFFD.
std::string escape(std::string_view line);

}  // namespace quorilo::library::Docx
