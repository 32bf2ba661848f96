#include "host/web/WebScreen.h"

#include "format/Cp437.h"

WebScreen::WebScreen(int width, int rows)
    : width_(width), rows_(rows), cells_(static_cast<size_t>(rows), std::vector<uint8_t>(static_cast<size_t>(width), ' ')) {}

void WebScreen::draw(int row, int column, const uint8_t* glyphs, size_t count) {
  if (row < 1 || row > rows_) return;
  if (drawnRow_ != 0 && drawnRow_ != row) announce(drawnRow_);
  std::vector<uint8_t>& cells = cells_[static_cast<size_t>(row - 1)];
  for (size_t i = 0; i < count; ++i) {
    size_t at = static_cast<size_t>(column - 1) + i;
    if (at < cells.size()) cells[at] = glyphs[i];
  }
  drawnRow_ = row;
}

void WebScreen::setCursor(int row, int column) {
  if (drawnRow_ != 0 && drawnRow_ != row) announce(drawnRow_);
  cursorRow_ = row;
  cursorColumn_ = column;
}

void WebScreen::scrollUp(int firstRow, int lastRow) {
  // The row drawn last leaves the cursor's row as it moves up: it is complete.
  if (drawnRow_ != 0) announce(drawnRow_);
  for (int row = firstRow; row < lastRow; ++row) cells_[static_cast<size_t>(row - 1)] = cells_[static_cast<size_t>(row)];
  cells_[static_cast<size_t>(lastRow - 1)].assign(static_cast<size_t>(width_), ' ');
}

void WebScreen::clear(int firstRow, int lastRow) {
  if (drawnRow_ != 0) announce(drawnRow_);
  for (int row = firstRow; row <= lastRow; ++row) cells_[static_cast<size_t>(row - 1)].assign(static_cast<size_t>(width_), ' ');
}

void WebScreen::waitingForKey() {
  if (drawnRow_ != 0) announce(drawnRow_);
}

void WebScreen::announce(int row) {
  drawnRow_ = 0;
  std::string text = rowText(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  announcements_ += text;
  announcements_ += '\n';
}

std::string WebScreen::rowText(int row) const {
  std::string text;
  if (row < 1 || row > rows_) return text;
  for (uint8_t cell : cells_[static_cast<size_t>(row - 1)]) appendUtf8(text, cp437Glyph(cell));
  return text;
}

std::string WebScreen::takeAnnouncements() {
  std::string taken;
  taken.swap(announcements_);
  return taken;
}
