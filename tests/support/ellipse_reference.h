// The real GDI's ellipse outlines for the boxes from 1 x 1 to 64 x 64, as
// measured under Wine (ellipse_reference.inc).
#pragma once

#include <string>
#include <vector>

namespace bf::test {

// The outline of Ellipse(hdc, 0, 0, w, h), 1 <= w, h <= 64: h rows of w
// characters, '#' on the outline.
std::vector<std::string> MeasuredEllipse(int w, int h);

// A picture of the pen pixels of an ellipse box drawn by our engine alone.
std::vector<std::string> OurEllipse(int w, int h);

}  // namespace bf::test
