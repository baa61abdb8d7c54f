/*
 * Builds a Word file in memory from a title, a subtitle, an optional memo and headed paragraphs.
 * make turns each of them into a paragraph element with para, which passes the text line by line
 * through escape. The body is then wrapped in fixed XML and packed with two fixed parts that tell
 * a reader where the document is.
 */
#include "library/docx.h"

#include <unicode/utf8.h>

#include "library/zip.h"

namespace quorilo::library::Docx {

namespace {
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

constexpr std::string_view kContentTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";

constexpr std::string_view kRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";

constexpr std::string_view kDocumentOpen =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";

// Sizes are in twentieths of a point: 1134 is 56.7 pt, a margin of about 2 cm. The section
// properties must stay the last element of the body.
constexpr std::string_view kDocumentClose =
    "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
    "<w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\"/></w:sectPr></w:body></w:document>";

bool allowedInXml(UChar32 c) {
    if (c < 0) return false;  // ill-formed UTF-8
    if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return c != 0xFFFE && c != 0xFFFF;
}
}  // namespace

std::string escape(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    const auto* p = reinterpret_cast<const uint8_t*>(line.data());
    const int32_t n = static_cast<int32_t>(line.size());
    for (int32_t i = 0; i < n;) {
        const int32_t start = i;
        UChar32 c;
        // U8_NEXT moves i past the character, so start to i spans its bytes. An ill-formed
        // sequence gives a negative c and still advances, so the loop ends.
        U8_NEXT(p, i, n, c);
        if (!allowedInXml(c)) {
            out += "\xEF\xBF\xBD";
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out.append(line.substr(start, i - start));
        }
    }
    return out;
}

// size is in half-points, so 18 means 9 pt; without it the reader's default applies. color goes
// into the attribute unescaped and must be a plain hex value such as B45309.
std::string para(std::string_view text, bool bold, std::optional<int> size, std::optional<std::string_view> color,
                 bool italic) {
    std::string props;
    if (bold) props += "<w:b/>";
    if (italic) props += "<w:i/>";
    if (color) props += "<w:color w:val=\"" + std::string(*color) + "\"/>";
    if (size) props += "<w:sz w:val=\"" + std::to_string(*size) + "\"/>";

    std::string out = "<w:p>";
    size_t from = 0;
    while (true) {
        size_t nl = text.find('\n', from);
        // Empty lines get a run too: "a\n\nb" gives three text runs with two breaks between them,
        // and empty text still gives one paragraph.
        std::string_view line = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        // Without xml:space="preserve" a reader may drop spaces at the ends of a line.
        out += "<w:r><w:rPr>" + props + "</w:rPr><w:t xml:space=\"preserve\">" + escape(line) + "</w:t></w:r>";
        if (nl == std::string_view::npos) break;
        out += "<w:r><w:br/></w:r>";
        from = nl + 1;
    }
    return out + "</w:p>";
}

std::string make(std::string_view title, std::string_view subtitle, std::string_view memo,
                 const std::vector<Paragraph>& paragraphs) {
    std::string body = para(title, true, 36, std::nullopt, false);
    body += para(subtitle, false, 18, "666666", false);
    if (!memo.empty()) body += para(memo, false, std::nullopt, std::nullopt, true);
    for (const auto& [head, text] : paragraphs) {
        if (head) body += para(*head, true, 18, "B45309", false);
        body += para(text, false, std::nullopt, std::nullopt, false);
    }
    std::string document = std::string(kDeclaration) + std::string(kDocumentOpen) + body + std::string(kDocumentClose);
    // The entry names are tied to the fixed XML above: both the content types and the
    // relationships name word/document.xml, so renaming that entry means changing all three.
    return Zip::stored({
        {"[Content_Types].xml", std::string(kDeclaration) + std::string(kContentTypes)},
        {"_rels/.rels", std::string(kDeclaration) + std::string(kRelationships)},
        {"word/document.xml", std::move(document)},
    });
}

}  // namespace quorilo::library::Docx
