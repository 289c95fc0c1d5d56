/*
 * Registers the program's own DirectShow filters at start-up. Each FilterSpec listed in
 * CodecsRegisterPlatform goes through three steps: CoRegisterClass enters it into the class table,
 * its name is written under HKEY_CLASSES_ROOT\CLSID, and RegisterWithMapper describes its pins to
 * the filter mapper. Pin builds the per-pin type lists, which RegisterWithMapper turns into the
 * REGFILTER2 layout. Afterwards the ASF signature and extensions and the RealMedia codec folder
 * are written to the registry. A failure does not stop the sequence; only the first one is kept
 * and returned.
 */
#include "platform/codecs/CodecsRegister.h"

#include <string>
#include <vector>

#include "platform/codecs/AsfSource.h"
#include "platform/codecs/AudioDecoder.h"
#include "platform/codecs/AviFallbackSplitter.h"
#include "platform/codecs/DvSplitter.h"
#include "platform/codecs/PcmResample.h"
#include "platform/codecs/Resizer.h"
#include "platform/codecs/VideoDecoder.h"
#include "platform/codecs/WaveParser.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/Signatures.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/Module.h"
#include "platform/win32/Registry.h"

namespace {

// One pin's media types as parallel arrays: majors[t] and subtypes[t] together form one type.
// RegisterWithMapper stores pointers into both arrays, so a PinSpec must not be resized or
// destroyed until that call returns.
struct PinSpec {
  DWORD flags;
  std::vector<GUID> majors;    // one per type
  std::vector<GUID> subtypes;  // parallel to majors
};

// Everything one filter needs. The class id and factory go to CoRegisterClass. The name is used
// there, in the registry and by the mapper. Merit and pins go only to the mapper.
struct FilterSpec {
  CLSID clsid;
  CreateInstanceFn create;
  const wchar_t* name;
  DWORD merit;
  std::vector<PinSpec> pins;
};

// Gives every subtype the same major type. For example, Pin(0, MEDIATYPE_Audio, {PCM, IEEE_FLOAT})
// yields majors {Audio, Audio} beside those two subtypes. Flags 0 make an input pin;
// REG_PINFLAG_B_OUTPUT makes an output.
PinSpec Pin(DWORD flags, const GUID& major, std::vector<GUID> subtypes) {
  PinSpec p{flags, {}, std::move(subtypes)};
  p.majors.assign(p.subtypes.size(), major);
  return p;
}

// types[i] holds REGPINTYPES entries that point at the spec's GUIDs, and pins[i] points into
// types[i]. The spec and both local vectors therefore must stay unchanged until RegisterFilter
// returns. Each pin is declared with one instance, no mediums and no pin category. The filter goes
// under the legacy filter category.
HRESULT RegisterWithMapper(IFilterMapper2* mapper, const FilterSpec& f) {
  std::vector<std::vector<REGPINTYPES>> types(f.pins.size());
  std::vector<REGFILTERPINS2> pins(f.pins.size());
  for (size_t i = 0; i < f.pins.size(); ++i) {
    for (size_t t = 0; t < f.pins[i].subtypes.size(); ++t)
      types[i].push_back({&f.pins[i].majors[t], &f.pins[i].subtypes[t]});
    pins[i] = {f.pins[i].flags, 1, static_cast<UINT>(types[i].size()), types[i].data(), 0, nullptr, nullptr};
  }
  REGFILTER2 reg{};
  // Version 2 makes the mapper read cPins2/rgPins2 from REGFILTER2's union.
  reg.dwVersion = 2;
  reg.dwMerit = f.merit;
  reg.cPins2 = static_cast<ULONG>(pins.size());
  reg.rgPins2 = pins.data();
  return mapper->RegisterFilter(f.clsid, f.name, nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &reg);
}

// Both cases of every FourCC the installed decoder knows.
std::vector<GUID> InstalledVideoSubtypes() {
  std::vector<GUID> out;
  for (const auto& e : CFfVideoDecoder::CodecTable()) {
    out.push_back(FourCCGuid(e.fourcc));
    // A code of mixed case (AVRn) is registered as written and in both cases.
    DWORD lower = 0, upper = 0;
    // Works on the packed code one byte at a time and leaves non-letters alone. For AVRn, upper is
    // AVRN and lower is avrn; both differ from the original, so three subtypes result. An
    // all-capital code such as H264 adds only h264.
    for (int i = 0; i < 4; ++i) {
      const DWORD c = (e.fourcc >> (8 * i)) & 0xFF;
      lower |= (c >= 'A' && c <= 'Z' ? c + 'a' - 'A' : c) << (8 * i);
      upper |= (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) << (8 * i);
    }
    if (upper != e.fourcc) out.push_back(FourCCGuid(upper));
    if (lower != e.fourcc) out.push_back(FourCCGuid(lower));
  }
  return out;
}

// ERROR_SUCCESS maps to S_OK; any other registry result is wrapped with HRESULT_FROM_WIN32.
HRESULT FromWin32(LONG r) { return r == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(r)); }

// Maps the Stream/Asf media type to the ASF reader's class id. It then adds check entry "0", using
// the offset,length,mask,value form with offset 0, 16 bytes and no mask, so a file starting with
// those bytes is given to that source. Finally each of .asf, .wmv and .wma is mapped to the same
// source, major type and subtype. It returns at the first registry write that fails.
HRESULT RegisterAsfSignature() {
  const std::wstring source = GuidToStringW(CLSID_WMAsfReader);
  const std::wstring key =
      L"Media Type\\" + GuidToStringW(MEDIATYPE_Stream) + L"\\" + GuidToStringW(MEDIASUBTYPE_Asf);
  if (HRESULT hr = FromWin32(dshow_reg::SetString(HKEY_CLASSES_ROOT, key, L"Source Filter", source)); FAILED(hr))
    return hr;
  // The header object's GUID as it is stored at the start of the file.
  if (HRESULT hr = FromWin32(dshow_reg::SetString(HKEY_CLASSES_ROOT, key, L"0", L"0,16,,3026B2758E66CF11A6D900AA0062CE6C"));
      FAILED(hr))
    return hr;
  for (const wchar_t* ext : {L".asf", L".wmv", L".wma"}) {
    const std::wstring k = std::wstring(L"Media Type\\Extensions\\") + ext;
    for (auto [name, value] : {std::pair<const wchar_t*, std::wstring>{L"Source Filter", source},
                               {L"Media Type", GuidToStringW(MEDIATYPE_Stream)},
                               {L"Subtype", GuidToStringW(MEDIASUBTYPE_Asf)}}) {
      if (HRESULT hr = FromWin32(dshow_reg::SetString(HKEY_CLASSES_ROOT, k, name, value)); FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

// The RealMedia player's codec folder: its modules are built into "codecs"
// beside the program.
HRESULT RegisterRealCodecFolder() {
  char exe[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
  // A result equal to the buffer size means the path was cut short, so it is refused just like a
  // zero return.
  if (n == 0 || n >= sizeof exe) return E_FAIL;
  std::string folder(exe, n);
  // Keeps everything up to and including the last '/' and appends "codecs". With no '/',
  // find_last_of gives npos, npos+1 wraps to 0, and the folder is just "codecs".
  folder = folder.substr(0, folder.find_last_of('/') + 1) + "codecs";
  const std::wstring value = Utf8ToWide(folder);
  for (const wchar_t* key :
       {L"Software\\RealNetworks\\Preferences\\DT_Codecs", L"Helix\\HelixSDK\\10.0\\Preferences\\DT_Codecs"}) {
    // An empty value name writes the key's default value. The second key is not tried if the first
    // write fails.
    if (HRESULT hr = FromWin32(dshow_reg::SetString(HKEY_CLASSES_ROOT, key, L"", value)); FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

// Filters are registered in list order. Each filter's three steps are tried even after an earlier
// failure. When the mapper cannot be created, the mapper step is skipped for every filter and the
// creation failure becomes the result.
HRESULT CodecsRegisterPlatform() {
  // A null subtype registers a pin for any subtype of its major type.
  const GUID anyType = GUID_NULL;
  const std::vector<FilterSpec> filters = {
      // Used only where the converter inserts them by class id.
      {CLSID_ACMWrapper, &CPcmResampleFilter::CreateInstance, L"PCM Resample", MERIT_DO_NOT_USE,
       {Pin(0, MEDIATYPE_Audio, {MEDIASUBTYPE_PCM, MEDIASUBTYPE_IEEE_FLOAT}),
        Pin(REG_PINFLAG_B_OUTPUT, MEDIATYPE_Audio, {MEDIASUBTYPE_PCM})}},
      {CLSID_VideoResizer, &CResizerFilter::CreateInstance, L"Resizer", MERIT_DO_NOT_USE,
       {Pin(0, MEDIATYPE_Video, {anyType}), Pin(REG_PINFLAG_B_OUTPUT, MEDIATYPE_Video, {anyType})}},
      {CLSID_FfdshowVideoDecoder, &CFfVideoDecoder::CreateInstalled, L"ffdshow Video Decoder", MERIT_NORMAL + 0x100,
       {Pin(0, MEDIATYPE_Video, InstalledVideoSubtypes()),
        Pin(REG_PINFLAG_B_OUTPUT, MEDIATYPE_Video,
            {MEDIASUBTYPE_YV12, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24})}},
      {CLSID_CMpegVideoCodec, &CFfVideoDecoder::CreateMpeg1, L"MPEG Video Decoder", MERIT_NORMAL,
       {Pin(0, MEDIATYPE_Video, {MEDIASUBTYPE_MPEG1Packet, MEDIASUBTYPE_MPEG1Payload, MEDIASUBTYPE_MPEG1Video}),
        Pin(REG_PINFLAG_B_OUTPUT, MEDIATYPE_Video,
            {MEDIASUBTYPE_YV12, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24})}},
      {CLSID_FfAudioDecoder, &CFfAudioDecoder::CreateInstance, L"Installed Audio Decoder", MERIT_NORMAL,
       {Pin(0, MEDIATYPE_Audio, CFfAudioDecoder::Subtypes()),
        Pin(REG_PINFLAG_B_OUTPUT, MEDIATYPE_Audio, {MEDIASUBTYPE_PCM})}},
      {CLSID_WMAsfReader, &CAsfSourceFilter::CreateInstance, L"WM ASF Reader", MERIT_UNLIKELY,
       {Pin(REG_PINFLAG_B_OUTPUT, MEDIATYPE_Video, {anyType}), Pin(REG_PINFLAG_B_OUTPUT, MEDIATYPE_Audio, {anyType})}},
      // Reads what the platform's AVI splitter leaves (streams stored one
      // after the other); tried after it.
      {CLSID_AviFallbackSplitter, &CAviFallbackSplitter::CreateInstance, L"Installed AVI Splitter", MERIT_NORMAL,
       {Pin(0, MEDIATYPE_Stream, {MEDIASUBTYPE_Avi}), Pin(REG_PINFLAG_B_OUTPUT, MEDIATYPE_Video, {anyType}),
        Pin(REG_PINFLAG_B_OUTPUT, MEDIATYPE_Audio, {anyType})}},
      {CLSID_WAVEParser, &CWaveParser::CreateInstance, L"Wave Parser", MERIT_UNLIKELY,
       {Pin(0, MEDIATYPE_Stream, {MEDIASUBTYPE_WAVE}), Pin(REG_PINFLAG_B_OUTPUT, MEDIATYPE_Audio, {anyType})}},
      // The picture and sound of a type-1 DV AVI's interleaved stream.
      {CLSID_DVSplitter, &CDvSplitterFilter::CreateInstance, L"DV Splitter", MERIT_UNLIKELY,
       {Pin(0, MEDIATYPE_Interleaved, {MEDIASUBTYPE_dvsd, MEDIASUBTYPE_DVSD}),
        Pin(REG_PINFLAG_B_OUTPUT, MEDIATYPE_Video, {MEDIASUBTYPE_dvsd, MEDIASUBTYPE_DVSD}),
        Pin(REG_PINFLAG_B_OUTPUT, MEDIATYPE_Audio, {MEDIASUBTYPE_PCM})}},
  };
  HRESULT result = S_OK;
  // Records only the first failure; every later result, good or bad, leaves result as it is.
  auto keep = [&](HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  };
  CComPtr<IFilterMapper2> mapper;
  keep(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                        reinterpret_cast<void**>(&mapper)));
  for (const auto& f : filters) {
    keep(CoRegisterClass(f.clsid, f.create, f.name));
    keep(FromWin32(dshow_reg::SetString(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToStringW(f.clsid), L"", f.name)));
    // The mapper registration reads the FilterSpec's vectors in place, and filters outlives the
    // loop.
    if (mapper) keep(RegisterWithMapper(mapper, f));
  }
  // These registry steps run even when a filter failed to register, and their failures are kept
  // the same way.
  keep(RegisterAsfSignature());
  keep(RegisterRealCodecFolder());
  return result;
}
