// The directory services of Windows behind the name rules.
#pragma once

#include "host/win32/Win32Names.h"

class SystemFolders final : public WindowsFolders {
 public:
  bool list(const std::u16string& directory, std::vector<WindowsEntry>& entries) override;
  bool lookUp(const std::u16string& directory, const std::u16string& name, WindowsEntry& entry) override;
  bool processDirectory(std::u16string& path) override;
  bool driveDirectory(uint8_t drive, std::u16string& path) override;
  uint32_t drivesInUse() override;
};
