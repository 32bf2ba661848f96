// The page's text screen: cells of code page 437 bytes drawn as the PC's
// display shows them, the cursor, and the lines a screen reader is to
// announce: each row the output leaves, and the row the run waits on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class WebScreen {
 public:
  WebScreen(int width, int rows);

  void draw(int row, int column, const uint8_t* glyphs, size_t count);
  void setCursor(int row, int column);
  void scrollUp(int firstRow, int lastRow);
  void clear(int firstRow, int lastRow);
  // The run waits for a key: the row it waits on is announced once.
  void waitingForKey();

  // A row's glyphs as UTF-8, every cell one character.
  std::string rowText(int row) const;
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }
  // The lines to announce since the last call, one per line, without the blanks that end them.
  std::string takeAnnouncements();

 private:
  void announce(int row);

  int width_;
  int rows_;
  std::vector<std::vector<uint8_t>> cells_;
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  int drawnRow_ = 0;  // the row drawn on since its last announcement, 0 for none
  std::string announcements_;
};
