/*
 * Describes candidate filters for graph building: each record holds a class ID, a name, a 64-bit
 * merit and a flat list of accepted major/subtype pairs that CheckTypes matches against what a pin
 * offers. The registry-backed record fills these from a device moniker's property bag or from the
 * class's registry entries, then reads the registered FilterData blob. It tries the platform's
 * filter-data parser first and, when that fails, walks the blob itself. Create later makes the
 * filter through the moniker or by class ID.
 */
#include "graph/core/FGFilter.h"

#include <cstring>

#include "foundation/FilterHelpers.h"
#include "graph/core/RegKey.h"
#include "platform/win32/Registry.h"

// ---------------------------------------------------------------------------
// CFGFilter

CFGFilter::CFGFilter(const CLSID& clsid, std::wstring name, UINT64 merit)
    : m_clsid(clsid), m_name(std::move(name)), m_merit(merit) {}

CFGFilter::~CFGFilter() = default;

void CFGFilter::SetPlatformMerit(DWORD merit) {
  // The 32-bit platform merit fills bits 16 to 47 while the top and bottom 16 bits are kept; a
  // merit of 0x00600000, for example, becomes 0x006000000000 in that middle field.
  m_merit = (m_merit & 0xFFFF00000000FFFFull) | (static_cast<UINT64>(merit) << 16);
}

// Types are kept flattened, major then subtype, so CheckTypes walks the list two entries at a
// time.
void CFGFilter::AddType(const GUID& major, const GUID& subtype) {
  m_types.push_back(major);
  m_types.push_back(subtype);
}

// Exact mode needs both of a record's GUIDs non-null and equal to an offered pair. Otherwise
// GUID_NULL on either side is a wildcard: a null major matches any major, and a null subtype on
// either side matches any subtype. A trailing unpaired entry in either list is ignored.
bool CFGFilter::CheckTypes(const std::vector<GUID>& types, bool exact) const {
  for (size_t i = 0; i + 1 < m_types.size(); i += 2) {
    const GUID& major = m_types[i];
    const GUID& sub = m_types[i + 1];
    for (size_t j = 0; j + 1 < types.size(); j += 2) {
      const GUID& offeredMajor = types[j];
      const GUID& offeredSub = types[j + 1];
      if (exact) {
        if (major != GUID_NULL && major == offeredMajor && sub != GUID_NULL && sub == offeredSub) return true;
        continue;
      }
      if (major != GUID_NULL && offeredMajor != GUID_NULL && major != offeredMajor) continue;
      if (sub == GUID_NULL || offeredSub == GUID_NULL || sub == offeredSub) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// CFGFilterRegistry

namespace {

// Reads four possibly unaligned bytes in host byte order; memcpy avoids an unaligned, type-punned
// load.
uint32_t ReadWord(const BYTE* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Name, class ID and FilterData each come from the moniker's property bag, and each is left
// unchanged when missing or of the wrong variant type.
CFGFilterRegistry::CFGFilterRegistry(IMoniker* moniker, UINT64 merit)
    : CFGFilter(GUID_NULL, L"", merit), m_moniker(moniker) {
  if (!m_moniker) return;
  CComPtr<IBindCtx> bc;
  CreateBindCtx(0, &bc);
  LPOLESTR display = nullptr;
  if (SUCCEEDED(m_moniker->GetDisplayName(bc, nullptr, &display)) && display) {
    m_displayName = display;
    CoTaskMemFree(display);
  }
  CComPtr<IPropertyBag> bag;
  if (SUCCEEDED(m_moniker->BindToStorage(bc, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) && bag) {
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal) m_name = v.bstrVal;
    VariantClear(&v);
    if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal) {
      CLSID clsid;
      if (SUCCEEDED(CLSIDFromString(v.bstrVal, &clsid))) m_clsid = clsid;
    }
    VariantClear(&v);
    if (SUCCEEDED(bag->Read(L"FilterData", &v, nullptr)) && v.vt == (VT_ARRAY | VT_UI1) && v.parray) {
      void* data = nullptr;
      if (SUCCEEDED(SafeArrayAccessData(v.parray, &data)) && data) {
        ExtractFilterData(static_cast<const BYTE*>(data), v.parray->rgsabound[0].cElements);
        SafeArrayUnaccessData(v.parray);
      }
    }
    VariantClear(&v);
  }
  // A caller merit other than kMeritLow replaces the whole merit, including the platform merit
  // that FilterData just set.
  if (merit != kMeritLow) m_merit = merit;
}

// Takes the name from the class's default registry value, then scans the legacy filter category's
// instances for the first whose CLSID value equals this class, using its FriendlyName and
// FilterData. A null class ID skips all of this, including the source-format mark.
CFGFilterRegistry::CFGFilterRegistry(const CLSID& clsid, UINT64 merit) : CFGFilter(clsid, L"", merit) {
  if (clsid == GUID_NULL) return;
  const std::wstring braced = GuidToStringW(clsid);
  {
    RegKey key;
    std::wstring name;
    if (key.Open(HKEY_CLASSES_ROOT, L"CLSID\\" + braced) && RegKey::ReadString(key, L"", name)) m_name = name;
  }
  RegKey instances;
  if (instances.Open(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToStringW(CLSID_LegacyAmFilterCategory) + L"\\Instance")) {
    for (DWORD index = 0;; ++index) {
      wchar_t sub[256];
      DWORD chars = 256;
      if (RegEnumKeyExW(instances, index, sub, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      RegKey instance;
      if (!instance.Open(instances, sub)) continue;
      std::wstring text;
      CLSID found;
      if (!RegKey::ReadString(instance, L"CLSID", text) || FAILED(CLSIDFromString(text.c_str(), &found)) ||
          found != clsid)
        continue;
      if (RegKey::ReadString(instance, L"FriendlyName", text)) m_name = text;
      DWORD type = 0, size = 0;
      // The first query only learns the size. A zero-size value still reaches ExtractFilterData
      // with an empty buffer, and the min keeps the length within the buffer if the second read
      // reports less.
      if (RegQueryValueExW(instance, L"FilterData", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
          type == REG_BINARY) {
        std::vector<BYTE> data(size);
        if (size == 0 ||
            RegQueryValueExW(instance, L"FilterData", nullptr, &type, data.data(), &size) == ERROR_SUCCESS)
          ExtractFilterData(data.data(), std::min<size_t>(size, data.size()));
      }
      break;
    }
  }
  SetSourceFormat(kSourceFormatRegistry);
  if (merit != kMeritLow) m_merit = merit;
}

// Null data with a nonzero length is refused; null with zero length goes on to the parsers.
void CFGFilterRegistry::ExtractFilterData(const BYTE* data, size_t length) {
  if (!data && length) return;
  CComPtr<IAMFilterData> parser;
  if (SUCCEEDED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_ALL, IID_IAMFilterData,
                                 reinterpret_cast<void**>(&parser))) &&
      parser && length <= 0xFFFFFFFFu) {
    BYTE* block = nullptr;
    std::vector<BYTE> copy(data, data + length);  // the parser takes a non-const buffer
    if (SUCCEEDED(parser->ParseFilterData(copy.data(), static_cast<ULONG>(copy.size()), &block)) && block) {
      const REGFILTER2* reg = reinterpret_cast<const REGFILTER2*>(block);
      SetPlatformMerit(reg->dwMerit);
      // Only input pins contribute types, and a pin's list stops at the first entry lacking either
      // GUID pointer.
      auto addTypes = [this](const REGPINTYPES* types, UINT count) {
        for (UINT i = 0; types && i < count; ++i) {
          if (!types[i].clsMajorType || !types[i].clsMinorType) break;
          AddType(*types[i].clsMajorType, *types[i].clsMinorType);
        }
      };
      if (reg->dwVersion == 1) {
        for (ULONG i = 0; reg->rgPins && i < reg->cPins; ++i)
          if (!reg->rgPins[i].bOutput) addTypes(reg->rgPins[i].lpMediaType, reg->rgPins[i].nMediaTypes);
      } else if (reg->dwVersion == 2) {
        for (ULONG i = 0; reg->rgPins2 && i < reg->cPins2; ++i)
          if (!(reg->rgPins2[i].dwFlags & REG_PINFLAG_B_OUTPUT))
            addTypes(reg->rgPins2[i].lpMediaType, reg->rgPins2[i].nMediaTypes);
      }
      // The parser allocates the block, which is freed with the task allocator; any failure above
      // falls through to the direct reader.
      CoTaskMemFree(block);
      return;
    }
  }
  ReadFilterDataDirect(data, length);
}

// Reads the version-2 layout: a 16-byte header of version, merit, pin count and one more word;
// 24-byte pin records with flags at +4, type count at +12 and medium count at +16; then 16-byte
// type records whose words at +8 and +12 are blob offsets of the GUIDs; then four bytes per
// medium. Each step checks length - pos first, so pos never passes length.
void CFGFilterRegistry::ReadFilterDataDirect(const BYTE* data, size_t length) {
  if (!data || length < 8 || ReadWord(data) != 2) return;
  SetPlatformMerit(ReadWord(data + 4));
  ClearTypes();
  if (length < 16) return;
  const uint32_t pins = ReadWord(data + 8);
  size_t pos = 16;
  for (uint32_t pin = 0; pin < pins; ++pin) {
    if (length - pos < 24) return;
    const uint32_t flags = ReadWord(data + pos + 4);
    const uint32_t typeCount = ReadWord(data + pos + 12);
    const uint32_t mediumCount = ReadWord(data + pos + 16);
    pos += 24;
    for (uint32_t t = 0; t < typeCount; ++t) {
      if (length - pos < 16) return;
      const size_t end = pos + 16;
      const uint32_t majorAt = ReadWord(data + pos + 8);
      const uint32_t subAt = ReadWord(data + pos + 12);
      pos = end;
      // Output pins' type records are still stepped over so the walk stays aligned.
      if (flags & REG_PINFLAG_B_OUTPUT) continue;
      // Both GUIDs must lie wholly inside the blob, past this record.
      if (majorAt < end || subAt < end || majorAt > length - 16 || subAt > length - 16) continue;
      // With a 100-byte blob and a record ending at 56, offsets 56 through 84 pass, while 85 would
      // read past the end and is skipped.
      GUID major, sub;
      std::memcpy(&major, data + majorAt, sizeof(GUID));
      std::memcpy(&sub, data + subAt, sizeof(GUID));
      AddType(major, sub);
    }
    // Each medium is kept as a 4-byte offset after the pin's types.
    if ((length - pos) / 4 < mediumCount) return;
    // The division check above keeps mediumCount * 4 from overflowing, so this advance stays
    // within length.
    pos += static_cast<size_t>(mediumCount) * 4;
  }
}

// With a moniker, binding supplies the filter, its actual class ID is recorded and the bind result
// is returned as is. Otherwise the class ID is created directly, and a success without a filter
// becomes E_FAIL.
HRESULT CFGFilterRegistry::Create(IBaseFilter** filter, std::vector<CComPtr<IUnknown>>&) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  if (m_moniker) {
    CComPtr<IBindCtx> bc;
    CreateBindCtx(0, &bc);
    HRESULT hr = m_moniker->BindToObject(bc, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
    if (SUCCEEDED(hr) && *filter) m_clsid = GetFilterClsid(*filter);
    return hr;
  }
  if (m_clsid != GUID_NULL) {
    HRESULT hr = CoCreateInstance(m_clsid, nullptr, CLSCTX_ALL, IID_IBaseFilter, reinterpret_cast<void**>(filter));
    return SUCCEEDED(hr) && *filter ? S_OK : E_FAIL;
  }
  return E_FAIL;
}
