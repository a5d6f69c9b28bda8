#pragma once
// A PDF document built call by call, as the exporters draw a mail: standard fonts by number, a text
// size and colour, text lines (one line, or several split at a delimiter), images, new pages. Positions
// are in points with the origin at the bottom left of a Letter page (612 x 792); a text's y is its
// baseline. The pages stay in memory until SaveToFile draws them, so every page can still be selected
// and drawn on (a stamp on each page) before the one save.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>

namespace pdf {

constexpr double kPageWidth = 612;
constexpr double kPageHeight = 792;
// Standard fonts are numbered from 0 to kStandardFontCount - 1.
constexpr int kStandardFontCount = 14;

class PdfDocument {
public:
    struct TextRun {
        double x = 0;
        double y = 0; // baseline
        int font = 0; // standard font number
        double size = 0;
        uint32_t rgb = 0; // 0xRRGGBB
        std::u16string text;
    };
    struct ImageRun {
        int image = 0; // id from AddImageFromFile
        double left = 0, top = 0, width = 0, height = 0;
    };
    struct Page {
        std::vector<TextRun> texts;
        std::vector<ImageRun> images;
    };

    PdfDocument() : m_pages(1) {}

    // Makes standard font `number` the current font; its id (the number plus one), or 0 for a number
    // that names no standard font (the current font stays).
    int AddStandardFont(int number);
    void SetTextSize(double size) { m_size = size; }
    // Colour parts from 0 to 1.
    void SetTextColor(double red, double green, double blue);
    // Appends a page and selects it.
    void NewPage();
    int PageCount() const { return static_cast<int>(m_pages.size()); }
    // Selects page `page` (1 to PageCount); false outside that range.
    bool SelectPage(int page);
    int SelectedPage() const { return m_selected + 1; }

    // One line of text at (x, y).
    void DrawText(double x, double y, std::u16string_view text);
    // `text` cut at every `delimiter` into lines drawn downwards from (x, y), one line height
    // (LineHeight) apart; a text ending with the delimiter draws no empty last line.
    void DrawMultiLineText(double x, double y, std::u16string_view delimiter, std::u16string_view text);
    double LineHeight() const { return m_size * 15.0 / 13.0; }

    // Loads an image file; its id (from 1), or 0 when the file is not an image that can be read.
    int AddImageFromFile(const std::string& path);
    bool SelectImage(int id);
    // The selected image in the box whose upper left corner is (left, top).
    void DrawImage(double left, double top, double width, double height);

    // Draws every page into the PDF file `path`, made whole in memory and written in one go: a
    // missing name is created, an empty file there (a name the caller reserved) is filled, and a file
    // that exists and is not empty is left as it is. False with `error` set when nothing was written.
    // Needs the GUI application (its fonts).
    bool SaveToFile(const std::string& path, std::string& error) const;
    // Draws every page into `out` (the bytes of the PDF file); false with `error` set when it cannot.
    bool Render(QByteArray& out, std::string& error) const;

    const std::vector<Page>& Pages() const { return m_pages; }

private:
    std::vector<Page> m_pages;
    std::vector<QImage> m_images;
    int m_selected = 0;
    int m_font = 0;
    int m_selectedImage = 0;
    double m_size = 12;
    uint32_t m_rgb = 0;
};

} // namespace pdf
