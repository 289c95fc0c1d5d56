// A registry key opened for reading, closed with its owner, and the values
// the graph's registry walks read from it.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/com/ComBase.h"
#include "platform/win32/Registry.h"

// Owns one registry key handle, closes it on destruction, and is not copyable so that it is closed
// once.
class RegKey {
 public:
  RegKey() = default;
  ~RegKey() {
    if (m_key) RegCloseKey(m_key);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  bool Open(HKEY root, const std::wstring& path) {
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &m_key) == ERROR_SUCCESS;
  }
  // Lets a RegKey stand where an HKEY is taken, such as the parent for Open or the Win32
  // enumeration calls.
  operator HKEY() const { return m_key; }
  bool String(const wchar_t* name, std::wstring& out) const { return ReadString(m_key, name, out); }
  bool Guid(const wchar_t* name, GUID& out) const {
    std::wstring text;
    // Set first, so a missing value leaves GUID_NULL.
    out = GUID_NULL;
    return String(name, text) && SUCCEEDED(CLSIDFromString(text.c_str(), &out));
  }
  // A name too long for the 256-character buffer fails the call and ends the caller's walk.
  bool SubKey(DWORD index, std::wstring& name) const {
    wchar_t buffer[256];
    DWORD chars = 256;
    if (RegEnumKeyExW(m_key, index, buffer, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      return false;
    name.assign(buffer, std::min<DWORD>(chars, 255));
    return true;
  }

  // A string value (REG_SZ or REG_EXPAND_SZ) of any open key.
  static bool ReadString(HKEY key, const wchar_t* name, std::wstring& out) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // One zeroed character beyond the reported size, forced to zero after the read, ends a string
    // stored without its terminator. Expand strings come back unexpanded.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, 0);
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) != ERROR_SUCCESS)
      return false;
    buffer.back() = 0;
    out = buffer.data();
    return true;
  }

 private:
  HKEY m_key = nullptr;
};
