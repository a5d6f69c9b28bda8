#pragma once
// The bytes of a PDF file for a document's pages: each text run shaped by Qt in its standard font
// (and whatever faces fontconfig falls back to for characters that font lacks) and drawn as glyphs of
// the faces embedded as subsets, each image as an RGB picture. Needs the GUI application (its fonts).
#include <string>
#include <vector>

#include <QImage>

#include "PdfDocument.h"

namespace pdf {

std::string WritePdf(const std::vector<PdfDocument::Page>& pages, const std::vector<QImage>& images);

} // namespace pdf
