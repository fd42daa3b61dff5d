#pragma once
// Layouts are written in pixels at 96 DPI with a font text height of 13; a screen whose font comes out
// taller or shorter scales the whole layout by the ratio of the two heights.
#include <windows.h>

namespace forms {

constexpr int DesignTextHeight = 13;

class Scale {
  public:
    explicit Scale(int textHeight = DesignTextHeight) : textHeight_(textHeight) {}
    int operator()(int designPixels) const { return MulDiv(designPixels, textHeight_, DesignTextHeight); }

  private:
    int textHeight_;
};

} // namespace forms
