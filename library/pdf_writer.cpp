/*
 * Lays out each block with Pango and draws it line by line with cairo, while the PDF bytes stream
 * into a string. A single vertical cursor runs through all blocks, so a page break can fall
 * between any two lines, even inside a paragraph. The string is complete only once the surface has
 * been finished.
 */
#include "library/pdf_writer.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <memory>
#include <stdexcept>

namespace quorilo::library {

namespace {
// The desktop's user-interface font, resolved by fontconfig (with CJK fallback).
constexpr const char* kFontFamily = "Sans";

// Called by cairo whenever it has output; closure is the string given when the surface was
// created, and data is copied because it belongs to cairo.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// One deleter for all the C handles: overload resolution picks the release call that fits the
// pointer type.
struct Unref {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    void operator()(cairo_t* c) const { cairo_destroy(c); }
    void operator()(PangoLayout* l) const { g_object_unref(l); }
    void operator()(PangoContext* c) const { g_object_unref(c); }
    void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};

PangoWeight pangoWeight(PdfBlock::Weight w) {
    switch (w) {
        case PdfBlock::Weight::semibold: return PANGO_WEIGHT_SEMIBOLD;
        case PdfBlock::Weight::bold: return PANGO_WEIGHT_BOLD;
        default: return PANGO_WEIGHT_NORMAL;
    }
}

void check(cairo_status_t status) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("PDF could not be made: ") + cairo_status_to_string(status));
}
}  // namespace

std::string PdfWriter::render(const std::vector<PdfBlock>& blocks, const std::string& creator) {
    std::string bytes;
    // The string is declared before the surface and so outlives it; if an exception unwinds from
    // here on, destroying the surface can still write into it.
    std::unique_ptr<cairo_surface_t, Unref> surface(
        cairo_pdf_surface_create_for_stream(appendBytes, &bytes, pageWidth, pageHeight));
    check(cairo_surface_status(surface.get()));
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, creator.c_str());
    std::unique_ptr<cairo_t, Unref> cr(cairo_create(surface.get()));
    check(cairo_status(cr.get()));

    // The surface measures points; at Pango's default 96 dpi every size would come
    // out 4/3 too large.
    std::unique_ptr<PangoContext, Unref> context(pango_cairo_create_context(cr.get()));
    pango_cairo_context_set_resolution(context.get(), 72);

    // Gives a text column 495.2 points wide, running from y = 56 down to y = 785.8.
    const double frameWidth = pageWidth - 2 * marginX;
    const double frameTop = marginY;
    const double frameBottom = pageHeight - marginY;
    double y = frameTop;
    bool pageHasContent = false;

    for (const auto& block : blocks) {
        std::unique_ptr<PangoLayout, Unref> layout(pango_layout_new(context.get()));
        std::unique_ptr<PangoFontDescription, Unref> font(pango_font_description_new());
        pango_font_description_set_family(font.get(), kFontFamily);
        // Pango takes sizes in 1/1024 point, so 11.5 becomes 11776.
        pango_font_description_set_size(font.get(), static_cast<int>(block.size * PANGO_SCALE));
        pango_font_description_set_weight(font.get(), pangoWeight(block.weight));
        if (block.italic) pango_font_description_set_style(font.get(), PANGO_STYLE_ITALIC);
        pango_layout_set_font_description(layout.get(), font.get());
        pango_layout_set_width(layout.get(), static_cast<int>(frameWidth * PANGO_SCALE));
        // Breaks between words where possible and inside a word only when it is wider than the
        // column, so a long link can't run off the page.
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        pango_layout_set_auto_dir(layout.get(), TRUE);
        const double lineGap = block.body ? 2.0 : 0.0;
        pango_layout_set_text(layout.get(), block.text.c_str(), static_cast<int>(block.text.size()));

        cairo_set_source_rgb(cr.get(), block.red, block.green, block.blue);
        PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
        // A layout has at least one line even for empty text, so an empty block still takes up one
        // line's height.
        do {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            const double height = static_cast<double>(logical.height) / PANGO_SCALE;
            // Both values count from the top of the layout, so their difference is the line's own
            // ascent, independent of the lines above it.
            const double ascent =
                static_cast<double>(pango_layout_iter_get_baseline(iter) - logical.y) / PANGO_SCALE;
            // A line that does not fit starts a new page; one taller than a whole
            // frame is drawn anyway (clipped) rather than looping forever.
            if (y + height > frameBottom && pageHasContent) {
                cairo_show_page(cr.get());
                y = frameTop;
                pageHasContent = false;
            }
            // Pango draws a line from its baseline, hence the added ascent; logical.x carries the
            // indent of lines that aren't flush left, such as right-to-left text.
            cairo_move_to(cr.get(), marginX + static_cast<double>(logical.x) / PANGO_SCALE, y + ascent);
            pango_cairo_show_layout_line(cr.get(), line);
            y += height + lineGap;
            pageHasContent = true;
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        // The loop already added 2 after the last line, so 6 more makes 8.
        if (block.body) y += 8.0 - lineGap;  // paragraph spacing replaces the last line gap
    }
    cairo_show_page(cr.get());
    // The context is released before finish(), which writes the rest of the document; the status
    // is checked afterwards so that errors from that last write are caught too.
    cr.reset();
    cairo_surface_finish(surface.get());
    check(cairo_surface_status(surface.get()));
    surface.reset();
    if (bytes.empty()) throw std::runtime_error("PDF could not be made: nothing was written");
    return bytes;
}

}  // namespace quorilo::library
