// A font for the message box of known measures, for the tests of what the
// core draws: six pixels a character, a line of 15 with its baseline 11
// down, and no glyphs (a test that wants ink gives its own).
#pragma once

#include <functional>
#include <string>

#include "platform/core/message_box.h"

namespace bf::test {

class BlankFont : public BoxFont {
 public:
  int32_t Ascent() const override { return 11; }
  int32_t LineHeight() const override { return 15; }
  int32_t Width(const std::string& text) override { return static_cast<int32_t>(text.size()) * 6; }
  void Glyphs(const std::string&, const std::function<void(const GlyphCoverage&)>&) override {}
};

}  // namespace bf::test
