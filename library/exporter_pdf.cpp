// The PDF form of a note: the styled paragraphs and their pages.
#include "library/exporter.h"
#include "library/fmt.h"

namespace quorilo::library::Exporter {

std::vector<PdfBlock> pdfText(const Note& note, const std::optional<stt::Transcript>& t, const ExportOpts& opts) {
    using W = PdfBlock::Weight;
    constexpr double kGrey = 1.0 / 3.0;
    std::vector<PdfBlock> blocks;
    blocks.push_back({note.title, 20, W::bold});
    // The date and the memo end in two line feeds: an empty line of their style follows.
    PdfBlock date{Fmt::dateLong(note.createdAt), 10, W::regular, false, kGrey, kGrey, kGrey};
    blocks.push_back(date);
    date.text.clear();
    blocks.push_back(date);
    if (opts.memo && !note.memo.empty()) {
        PdfBlock memo{note.memo, 11, W::regular, true};
        memo.body = true;
        blocks.push_back(memo);
        memo.text.clear();
        blocks.push_back(memo);
    }
    if (t) {
        for (auto& [head, text] : paragraphs(*t, opts)) {
            if (head) blocks.push_back({*head, 9.5, W::semibold, false, 0.7, 0.33, 0.04});
            PdfBlock body{text, 11.5};
            body.body = true;
            blocks.push_back(std::move(body));
        }
    }
    return blocks;
}

std::string pdf(const Note& note, const std::optional<stt::Transcript>& t, const ExportOpts& opts) {
    return PdfWriter::render(pdfText(note, t, opts), "Quorilo");
}

}  // namespace quorilo::library::Exporter
