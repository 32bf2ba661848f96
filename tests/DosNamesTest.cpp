#include <gtest/gtest.h>

#include <string>

#include "format/DosNames.h"

namespace {

TEST(WindowsDeviceNames, StoredNamesThatWindowsRoutesToADevice) {
  const struct {
    std::string name;
    bool isDevice;
  } Cases[] = {
      {"CON", true},          {"prn", true},          {"Aux", true},           {"NUL", true},
      {"COM1", true},         {"com9", true},         {"LPT1", true},          {"lpt9", true},
      {"CONIN$", true},       {"conout$", true},      {"COM1.DAT", true},      {"NUL.X", true},
      {"AUX.TXT.BAK", true},  {"COM1 .X", true},      {"CON   ", true},        {"CON.", true},
      {"PRN. .", true},       {"CONIN$.TXT", true},   {"COM\xFD", true},       {"lpt\xFD.dat", true},
      {"GAME\\CON.TXT", true}, {"C:NUL", true},       {"A/B/LPT3", true},      {"..\\AUX", true},
      // Not devices: other names, other numbers, the device name inside a longer one or not first.
      {"", false},            {"CONFIG.SYS", false},  {"COM10", false},        {"COM0", false},        {"lpt0.txt", false},
      {"LPT", false},         {"COMA", false},        {"NULL", false},         {"ANUL", false},
      {" CON", false},        {"CONIN", false},       {"CONOUT$$", false},     {"X.CON", false},
      {"COM\xFC", false},     {"COM\xFB", false},     {"CON\\A.TXT", false},   {"CON:", false},
  };
  for (const auto& c : Cases) EXPECT_EQ(isWindowsDeviceName(c.name), c.isDevice) << '"' << c.name << '"';
}

}  // namespace
