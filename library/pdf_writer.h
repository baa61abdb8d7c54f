#pragma once
// Flows styled paragraphs over A4 pages with Pango and writes them as a PDF with
// cairo. The note export builds the blocks; this file knows nothing of notes.
#include <string>
#include <vector>

namespace quorilo::library {

struct PdfBlock {
    enum class Weight { regular, semibold, bold };
    std::string text;        // one paragraph; inner line feeds break lines
    double size = 11.5;      // points
    Weight weight = Weight::regular;
    bool italic = false;
    double red = 0, green = 0, blue = 0;
    bool body = false;       // body style: 8 pt after the paragraph, 2 pt between its lines
};

class PdfWriter {
public:
    static constexpr double pageWidth = 595.2;
    static constexpr double pageHeight = 841.8;
    static constexpr double marginX = 50;
    static constexpr double marginY = 56;

    // The PDF's bytes. Throws std::runtime_error when cairo cannot make the document.
    static std::string render(const std::vector<PdfBlock>& blocks, const std::string& creator = "Quorilo");
};

}  // namespace quorilo::library
