/*
 * Checks the ZIP writer and the DOCX builder from two sides. The first three tests compare exact
 * bytes: checksums, an empty archive, paragraph XML and a whole package, with le32 and le16
 * picking header fields out of the string. The last test has Python's zipfile and xmllint read a
 * package from disk, so a misreading of the format shared by the writer and the byte tests can
 * still show. There the Python script must run first, as it extracts the XML that xmllint reads.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "library/docx.h"
#include "library/zip.h"
#include "support/test_env.h"

using namespace quorilo::library;
using quorilo::test::ScratchDir;

namespace {
// Copies the bytes in host order, which matches ZIP's fields on a little-endian machine. Nothing
// checks the range, so at + 4 must not pass the end of s.
uint32_t le32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
uint16_t le16(const std::string& s, size_t at) {
    uint16_t v;
    std::memcpy(&v, s.data() + at, 2);
    return v;
}

// Runs python3 on a script with the file as argv[1]; returns its output.
std::string python(const std::string& script, const std::filesystem::path& file) {
    // Standard error is merged in, so a failed assert in the script shows its traceback in the
    // comparison.
    auto out = quorilo::test::capture("python3 -c " + quorilo::test::quote(script) + " " +
                                      quorilo::test::quote(file.string()) + " 2>&1");
    return out.value_or("python3 failed");
}
}  // namespace

TEST(Zip, Crc32AndEmptyArchive) {
    EXPECT_EQ(Zip::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(Zip::crc32(""), 0u);
    std::string empty = Zip::stored({});
    // An archive without entries is just the 22-byte end record; the size must hold before the
    // fields are read.
    ASSERT_EQ(empty.size(), 22u);
    EXPECT_EQ(le32(empty, 0), 0x06054b50u);
    EXPECT_EQ(le16(empty, 8), 0);
    EXPECT_EQ(le32(empty, 12), 0u);
    EXPECT_EQ(le32(empty, 16), 0u);
}

TEST(Docx, ParagraphRunsAndEscaping) {
    // The input is plain text, not markup: its "&lt;" comes out as "&amp;lt;". Sizes are in
    // half-points, so 36 means 18 points.
    EXPECT_EQ(Docx::para("a & <b> &lt;", true, 36, std::nullopt, false),
              "<w:p><w:r><w:rPr><w:b/><w:sz w:val=\"36\"/></w:rPr><w:t xml:space=\"preserve\">"
              "a &amp; &lt;b&gt; &amp;lt;</w:t></w:r></w:p>");
    // A line feed splits the text into runs around a break, and each piece repeats the formatting.
    EXPECT_EQ(Docx::para("one\ntwo", false, std::nullopt, std::nullopt, true),
              "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">one</w:t></w:r><w:r><w:br/></w:r>"
              "<w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">two</w:t></w:r></w:p>");
    EXPECT_EQ(Docx::para("", false, 18, "B45309", false),
              "<w:p><w:r><w:rPr><w:color w:val=\"B45309\"/><w:sz w:val=\"18\"/></w:rPr>"
              "<w:t xml:space=\"preserve\"></w:t></w:r></w:p>");
    // Characters XML 1.0 forbids become U+FFFD; tab, CR and quotes stay as they are.
    EXPECT_EQ(Docx::escape(std::string("a\x01\tb\x1F\r\"'") + "\xEF\xBF\xBF"),
              "a\xEF\xBF\xBD\tb\xEF\xBF\xBD\r\"'\xEF\xBF\xBD");
}

TEST(Docx, PackageLayoutIsByteExact) {
    // An empty memo and an empty list add no paragraphs, so the body holds just title and date.
    std::string file = Docx::make("T", "D", "", {});
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    const std::string expectedDocument =
        decl +
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
        "<w:p><w:r><w:rPr><w:b/><w:sz w:val=\"36\"/></w:rPr><w:t xml:space=\"preserve\">T</w:t></w:r></w:p>"
        "<w:p><w:r><w:rPr><w:color w:val=\"666666\"/><w:sz w:val=\"18\"/></w:rPr>"
        "<w:t xml:space=\"preserve\">D</w:t></w:r></w:p>"
        "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1134\" w:right=\"1134\" "
        "w:bottom=\"1134\" w:left=\"1134\"/></w:sectPr></w:body></w:document>";

    // Local headers: first at 0, second after 30 + 19 + 430 bytes, third after the 298-byte rels part.
    struct Entry { size_t offset; std::string name; size_t size; };
    const Entry entries[] = {{0, "[Content_Types].xml", 430}, {479, "_rels/.rels", 298},
                             {479 + 30 + 11 + 298, "word/document.xml", expectedDocument.size()}};
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(le32(file, e.offset), 0x04034b50u);
        EXPECT_EQ(le16(file, e.offset + 4), 20);
        EXPECT_EQ(le16(file, e.offset + 6), 0x0800);
        EXPECT_EQ(le16(file, e.offset + 8), 0);
        EXPECT_EQ(le16(file, e.offset + 10), 0);
        // The DOS date for 1 January 1980: year 0, month 1 << 5, day 1. A fixed date keeps the
        // bytes the same on every run.
        EXPECT_EQ(le16(file, e.offset + 12), 0x0021);
        EXPECT_EQ(le32(file, e.offset + 18), e.size);
        EXPECT_EQ(le32(file, e.offset + 22), e.size);
        EXPECT_EQ(file.substr(e.offset + 30, e.name.size()), e.name);
        EXPECT_EQ(le32(file, e.offset + 14), Zip::crc32(file.substr(e.offset + 30 + e.name.size(), e.size)));
    }
    const size_t docAt = entries[2].offset + 30 + entries[2].name.size();
    EXPECT_EQ(file.substr(docAt, expectedDocument.size()), expectedDocument);
    const size_t cdAt = docAt + expectedDocument.size();
    // Each central entry takes 46 bytes plus its name: 138 + 47 = 185.
    const size_t cdSize = 3 * 46 + 19 + 11 + 17;
    ASSERT_EQ(file.size(), cdAt + cdSize + 22);
    EXPECT_EQ(le32(file, cdAt), 0x02014b50u);
    EXPECT_EQ(le32(file, cdAt + cdSize + 12), cdSize);
    EXPECT_EQ(le32(file, cdAt + cdSize + 16), cdAt);
    EXPECT_EQ(le16(file, cdAt + cdSize + 10), 3);
}

TEST(Docx, IndependentReadersAcceptIt) {
    if (!quorilo::test::haveTool("python3") || !quorilo::test::haveTool("xmllint")) GTEST_SKIP();
    ScratchDir dir;
    // The controls \x07 and \x0B are forbidden in XML 1.0, so xmllint would reject the document if
    // they got through.
    std::string file = Docx::make("Caf\xC3\xA9 & <co>", "16 Dec 2026", "memo\nline two\x07",
                                  {{"00:01 \xC2\xB7 Speaker 1", "Hello \x0B world"}, {std::nullopt, "\xE4\xBD\xA0\xE5\xA5\xBD"}});
    quorilo::test::writeFile(dir / "n.docx", file);
    const std::string script = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    assert i.compress_type == 0 and i.flag_bits & 0x800, i.filename
print(','.join(i.filename for i in z.infolist()))
open(sys.argv[1] + '.xml', 'wb').write(z.read('word/document.xml'))
)";
    EXPECT_EQ(python(script, dir / "n.docx"), "[Content_Types].xml,_rels/.rels,word/document.xml\n");
    EXPECT_EQ(quorilo::test::run("xmllint --noout " + quorilo::test::quote((dir / "n.docx.xml").string())), 0);
    // string() joins the text and resolves entities, so the title is found with a bare "&" and
    // "<co>"; local-name() avoids having to register the namespace.
    auto text = quorilo::test::capture("xmllint --xpath 'string(//*[local-name()=\"body\"])' " +
                                       quorilo::test::quote((dir / "n.docx.xml").string()));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Caf\xC3\xA9 & <co>"), std::string::npos);
    EXPECT_NE(text->find("\xE4\xBD\xA0\xE5\xA5\xBD"), std::string::npos);
}
