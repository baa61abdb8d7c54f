/*
 * Renders short block lists to PDF and judges the result by what external tools read back: pdfinfo
 * for page data, pdftotext for the text and pdffonts for embedding. Those tests ask for a tool
 * first and skip without it, while the oversized-text test looks at the returned bytes alone. The
 * file lives in the test's ScratchDir, which must still exist when the tool runs.
 */
#include <gtest/gtest.h>

#include "library/pdf_writer.h"
#include "support/test_env.h"

using namespace quorilo::library;
using quorilo::test::capture;
using quorilo::test::quote;
using quorilo::test::ScratchDir;

namespace {
// The name is fixed, so a second call with the same folder replaces the earlier file.
std::string pdfFile(const ScratchDir& dir, const std::vector<PdfBlock>& blocks) {
    auto path = dir / "out.pdf";
    quorilo::test::writeFile(path, PdfWriter::render(blocks));
    return path.string();
}

PdfBlock body(std::string text) {
    PdfBlock b;
    b.text = std::move(text);
    b.body = true;
    return b;
}
}  // namespace

TEST(PdfWriter, PageGeometryAndCreator) {
    if (!quorilo::test::haveTool("pdfinfo")) GTEST_SKIP();
    ScratchDir dir;
    PdfBlock title{"Title only", 20, PdfBlock::Weight::bold};
    auto info = capture("pdfinfo " + quote(pdfFile(dir, {title})));
    ASSERT_TRUE(info);
    EXPECT_NE(info->find("Creator:         Quorilo"), std::string::npos) << *info;
    // This is A4 expressed in points.
    EXPECT_NE(info->find("Page size:       595.2 x 841.8 pts"), std::string::npos) << *info;
    EXPECT_NE(info->find("Pages:           1"), std::string::npos) << *info;
}

// A one-line body paragraph takes its 11.5 pt line (13.4 pt in DejaVu Sans) and
// 8 pt after it: 34 fill a 729.8 pt frame, so 92 need exactly three frames (type
// set 4/3 too large would need four).
TEST(PdfWriter, LongTextFlowsOverPagesInOrderOnce) {
    if (!quorilo::test::haveTool("pdftotext")) GTEST_SKIP();
    ScratchDir dir;
    // The pages hold 34 + 34 + 24 paragraphs. With type 4/3 as large, a paragraph takes about 25.9
    // pt, 28 fit a page, and three pages hold only 84.
    constexpr int kParagraphs = 92;
    std::vector<PdfBlock> blocks;
    for (int i = 0; i < kParagraphs; ++i)
        blocks.push_back(body("Paragraph marker" + std::to_string(i) + " with some words that fill part of a line."));
    auto file = pdfFile(dir, blocks);
    auto pages = capture("pdfinfo " + quote(file) + " | sed -n 's/^Pages: *//p'");
    ASSERT_TRUE(pages);
    EXPECT_EQ(std::stoi(*pages), 3);
    auto text = capture("pdftotext " + quote(file) + " -");
    ASSERT_TRUE(text);
    size_t at = 0;
    for (int i = 0; i < kParagraphs; ++i) {
        // The trailing space keeps "marker1 " from matching inside "marker10 ".
        std::string marker = "marker" + std::to_string(i) + " ";
        // Searching from the previous match makes a paragraph that comes out too early count as
        // missing.
        size_t found = text->find(marker, at);
        ASSERT_NE(found, std::string::npos) << marker;
        EXPECT_EQ(text->find(marker, found + 1), std::string::npos) << marker << " drawn twice";
        at = found;
    }
}

TEST(PdfWriter, ScriptsRender) {
    if (!quorilo::test::haveTool("pdftotext")) GTEST_SKIP();
    ScratchDir dir;
    const std::vector<std::string> samples = {"Caf\xC3\xA9 na\xC3\xAFve", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                                              "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t", "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C"};
    std::vector<PdfBlock> blocks;
    for (const auto& s : samples) blocks.push_back(body(s));
    auto file = pdfFile(dir, blocks);
    auto text = capture("pdftotext " + quote(file) + " -");
    ASSERT_TRUE(text);
    for (const auto& s : samples) EXPECT_NE(text->find(s), std::string::npos) << s;
    // No glyph fell back to an empty box: every font used is embedded.
    auto fonts = capture("pdffonts " + quote(file));
    ASSERT_TRUE(fonts);
    EXPECT_EQ(fonts->find(" no  "), std::string::npos) << *fonts;
}

TEST(PdfWriter, UnbreakableOversizedTextEnds) {
    ScratchDir dir;
    // A single word of 3000 letters offers no space to wrap at. A layout that made no progress
    // would hang here instead of failing.
    PdfBlock huge{std::string(3000, 'W'), 400};
    EXPECT_FALSE(PdfWriter::render({huge}).empty());
}
