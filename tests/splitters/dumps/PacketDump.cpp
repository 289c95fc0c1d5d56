// Per-packet dumps of what the splitters deliver.
//
//   packet-dump OUT_DIR FILE...
//
// For each file: the source the graph manager picks for it and the
// streams it renders, as a job does; then every output pin of the
// splitter (the first filter that hands on no byte stream) goes to a sink
// of its own, with the type the job's decoder took (the pin's first type
// where nothing took it), and the graph runs to the end. OUT_DIR/NAME.txt
// gets, pin by pin, one line a packet in delivery order:
//
//   PIN START STOP FLAGS SIZE CRC32
//
// with times in 100 ns ("-": unset) and the flags K (sync point) and D
// (discontinuity), after a line for each pin (its name, type, whether the
// job renders it) and the splitter's run note. A file no source or
// splitter reads gets the result of the step that refused it. Nothing in
// a dump depends on timing or on addresses, so the stored dumps
// (tests/splitters/dumps) change only where a splitter's packets do.
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "foundation/FilterHelpers.h"
#include "graph/registry/FGManagerCustom.h"
#include "platform/codecs/CodecsRegister.h"
#include "platform/com/Com.h"
#include "platform/dshow/DShowRegister.h"
#include "platform/dshow/FourCCMap.h"
#include "platform/dshow/RunReport.h"
#include "platform/win32/CodePage.h"
#include "splitters/avi/AviSplitter.h"
#include "streams/StreamsPolicy.h"
#include "tests/foundation/ToyFilters.h"

namespace {

// A whole run of the longest sample takes seconds; this only ends a hang.
constexpr int kEndTimeoutMs = 300000;

std::string Hex(HRESULT hr) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::string TypeName(const GUID& major, const GUID& sub) {
  const struct {
    const GUID* guid;
    const char* name;
  } majors[] = {{&MEDIATYPE_Video, "Video"}, {&MEDIATYPE_Audio, "Audio"}, {&MEDIATYPE_Text, "Text"},
                {&MEDIATYPE_Stream, "Stream"}};
  std::string text = GuidToStringA(major);
  for (const auto& m : majors)
    if (major == *m.guid) text = m.name;
  // A FourCC subtype by its four characters, a wave format tag by its
  // number.
  std::string code;
  for (int i = 0; i < 4 && IsFourCCGuid(sub); i++) {
    const char c = static_cast<char>((sub.Data1 >> (8 * i)) & 0xFF);
    if (c < 0x20 || c > 0x7E) break;
    code += c;
  }
  if (IsFourCCGuid(sub) && sub.Data1 <= 0xFFFF) {
    char tag[8];
    snprintf(tag, sizeof tag, "0x%04X", static_cast<unsigned>(sub.Data1));
    code = tag;
  }
  text += '/' + (code.size() >= 4 ? code : GuidToStringA(sub));
  return text;
}

std::vector<CComPtr<IPin>> OutputPins(IBaseFilter* filter) {
  std::vector<CComPtr<IPin>> out;
  CComPtr<IEnumPins> e;
  if (FAILED(filter->EnumPins(&e)) || !e) return out;
  for (CComPtr<IPin> pin; e->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
    PIN_DIRECTION dir;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT) out.push_back(pin);
  }
  return out;
}

// What the pin hands on: its connection's type, else the first it offers.
bool PinType(IPin* pin, CMediaType& mt) {
  if (pin->ConnectionMediaType(&mt) == S_OK) return true;
  CComPtr<IEnumMediaTypes> types;
  AM_MEDIA_TYPE* first = nullptr;
  if (FAILED(pin->EnumMediaTypes(&types)) || !types || types->Next(1, &first, nullptr) != S_OK || !first) return false;
  mt = *first;
  DeleteMediaType(first);
  return true;
}

// The splitter: down from the source past every filter that hands on a
// byte stream (a file reader, a disc reader). Null where such a stream
// was left unconnected: nothing split it.
IBaseFilter* FindSplitter(IBaseFilter* source) {
  IBaseFilter* filter = source;
  for (int depth = 0; filter && depth < 8; depth++) {
    IPin* stream = nullptr;
    for (auto& pin : OutputPins(filter)) {
      CMediaType mt;
      if (PinType(pin, mt) && mt.majortype == MEDIATYPE_Stream) stream = pin;
    }
    if (!stream) return filter;
    CComPtr<IPin> peer;
    if (stream->ConnectedTo(&peer) != S_OK || !peer) return nullptr;
    filter = GetFilterFromPin(peer);
  }
  return nullptr;
}

struct Output {
  std::string header;
  toy::Sink* sink = nullptr;
};

// A packet as the dump shows it.
struct Piece {
  REFERENCE_TIME start = 0, stop = 0;
  bool timed = false, startOnly = false, sync = false, discontinuity = false;
  long size = 0;
  unsigned long crc = 0;
};

// The samples, each untimed one that starts nothing (no sync point, no
// discontinuity) joined to the one before it. A splitter's queue joins
// such a piece to the packet before it while it still holds that packet,
// so how many it joins depends on how fast the pin delivers; joined, the
// bytes and times are the same on every run.
std::vector<Piece> Join(const std::vector<toy::Received>& samples) {
  std::vector<Piece> out;
  for (const toy::Received& r : samples) {
    const bool untimed = !r.timed && !r.startOnly;
    if (out.empty() || !untimed || r.sync || r.discontinuity) {
      Piece p;
      p.start = r.start, p.stop = r.stop;
      p.timed = r.timed, p.startOnly = r.startOnly, p.sync = r.sync, p.discontinuity = r.discontinuity;
      p.crc = crc32(0, nullptr, 0);
      out.push_back(p);
    }
    out.back().size += r.length;
    out.back().crc = crc32(out.back().crc, r.data.data(), static_cast<uInt>(r.data.size()));
  }
  return out;
}

std::string Time(bool set, REFERENCE_TIME t) { return set ? std::to_string(t) : "-"; }

std::string Dump(const std::wstring& path) {
  std::string out;
  CComPtr<CFGManagerCustom> manager(new CFGManagerCustom(NAME("dump"), nullptr, ~0u, ~0u));
  CComPtr<IBaseFilter> source;
  DWORD format = 0;
  HRESULT hr = manager->AddSourceFilterWithFormat(path.c_str(), L"Source", &source, &format);
  if (FAILED(hr) || !source) return "source: none " + Hex(FAILED(hr) ? hr : E_FAIL) + "\n";
  char line[64];
  snprintf(line, sizeof line, " format 0x%X\n", static_cast<unsigned>(format));
  out += "source " + GuidToStringA(GetFilterClsid(source)) + line;
  // The streams as the job renders them, to the decoders it picks.
  hr = manager->ConnectFilter(source, nullptr);
  out += "render " + Hex(hr) + "\n";
  IBaseFilter* splitter = FindSplitter(source);
  if (!splitter) return out + "splitter: none\n";
  if (splitter != source.p)
    out += "splitter " + GuidToStringA(GetFilterClsid(splitter)) + " " + WideToUtf8(GetFilterName(splitter)) + "\n";

  std::vector<Output> outputs;
  std::vector<CComPtr<IBaseFilter>> holds;
  int index = 0;
  for (auto& pin : OutputPins(splitter)) {
    Output o;
    o.header = "pin " + std::to_string(index++) + " \"" + WideToUtf8(GetPinName(pin)) + "\"";
    CMediaType mt;
    if (!PinType(pin, mt)) {
      outputs.push_back({o.header + " offers no type\n"});
      continue;
    }
    const bool rendered = manager->IsPinConnected(pin) == S_OK;
    manager->RemoveDownstream(pin);
    auto* sink = new toy::Sink();
    holds.push_back(toy::Hold(sink));
    o.header += " " + TypeName(mt.majortype, mt.subtype) + (rendered ? " rendered" : " not rendered");
    if (FAILED(manager->AddFilter(holds.back(), (L"Sink " + std::to_wstring(index)).c_str())) ||
        FAILED(manager->ConnectDirect(pin, sink->In(), &mt))) {
      outputs.push_back({o.header + ", not connected\n"});
      continue;
    }
    o.sink = sink;
    outputs.push_back(o);
  }

  CComQIPtr<IMediaControl> control(static_cast<IGraphBuilder2*>(manager));
  if (!control || FAILED(hr = control->Run())) return out + "run " + Hex(control ? hr : E_NOINTERFACE) + "\n";
  for (const Output& o : outputs)
    if (o.sink && !o.sink->WaitFor(0, true, kEndTimeoutMs)) out += o.header + ": no end of stream\n";
  control->Stop();

  if (CComQIPtr<IRunReport> report = splitter) {
    const std::string note = report->GetRunNote();
    if (!note.empty()) out += "note: " + note + (note.back() == '\n' ? "" : "\n");
  }
  for (size_t pin = 0; pin < outputs.size(); pin++) {
    out += outputs[pin].header;
    if (!outputs[pin].sink) continue;
    const std::vector<Piece> pieces = Join(outputs[pin].sink->Samples());
    out += ", " + std::to_string(pieces.size()) + " packets\n";
    for (const Piece& p : pieces) {
      const char* flags = p.sync ? (p.discontinuity ? "KD" : "K") : (p.discontinuity ? "D" : "-");
      snprintf(line, sizeof line, " %s %ld %08lX\n", flags, p.size, p.crc);
      out += std::to_string(pin) + " " + Time(p.timed || p.startOnly, p.start) + " " + Time(p.timed, p.stop) + line;
    }
  }
  CComPtr<IEnumFilters> e;
  std::vector<CComPtr<IBaseFilter>> all;
  if (SUCCEEDED(manager->EnumFilters(&e)) && e)
    for (CComPtr<IBaseFilter> f; e->Next(1, &f, nullptr) == S_OK; f.Release()) all.push_back(f);
  for (auto& f : all) manager->RemoveFilter(f);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s OUT_DIR FILE...\n", argv[0]);
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  av_log_set_level(AV_LOG_ERROR);
  // The platform as the program enters it, so that the same sources and
  // decoders are chosen and keep time by the same rules.
  StreamsRegisterPolicy();
  if (FAILED(DShowRegisterPlatform()) || FAILED(CodecsRegisterPlatform()) || FAILED(AviRegisterPlatformSplitter())) {
    fprintf(stderr, "cannot register the platform's filters\n");
    return 1;
  }
  int failed = 0;
  for (int i = 2; i < argc; i++) {
    const std::string file = argv[i];
    const std::string out = std::string(argv[1]) + "/" + file.substr(file.find_last_of('/') + 1) + ".txt";
    std::ofstream dump(out, std::ios::binary);
    dump << Dump(Utf8ToWide(file));
    if (!dump.good()) {
      fprintf(stderr, "cannot write %s\n", out.c_str());
      failed = 1;
    }
  }
  CoUninitialize();
  return failed;
}
