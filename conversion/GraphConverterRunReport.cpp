// What the filters of a job's graph said about its run, for the job's log.
#include "conversion/GraphConverter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "conversion/FrameRateChanger.h"
#include "conversion/GraphConverterChecks.h"
#include "foundation/FilterHelpers.h"
#include "platform/dshow/RefTime.h"
#include "platform/dshow/RunCause.h"

namespace {

// Every filter of the graph that reports on its run, each after every filter
// that feeds it, so that a cause upstream (damage in the source, a stream a
// decoder gave up) is named before what followed from it behind (a sink that
// received nothing). Filters on one level keep the graph's order.
std::vector<CComPtr<IRunReport>> RunReports(IFilterGraph* graph) {
  std::vector<CComPtr<IBaseFilter>> filters;
  CComPtr<IEnumFilters> e;
  if (FAILED(graph->EnumFilters(&e)) || !e) return {};
  for (CComPtr<IBaseFilter> filter; e->Next(1, &filter, nullptr) == S_OK; filter.Release()) filters.push_back(filter);

  std::map<IBaseFilter*, size_t> index;
  for (size_t i = 0; i < filters.size(); ++i) index[filters[i].p] = i;
  // Each filter's downstream neighbours, over its connected outputs.
  std::vector<std::vector<size_t>> next(filters.size());
  for (size_t i = 0; i < filters.size(); ++i) {
    CComPtr<IEnumPins> pins;
    if (FAILED(filters[i]->EnumPins(&pins)) || !pins) continue;
    for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
      PIN_DIRECTION dir;
      CComPtr<IPin> peer;
      if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT || FAILED(pin->ConnectedTo(&peer)) || !peer)
        continue;
      if (auto it = index.find(GetFilterFromPin(peer)); it != index.end()) next[i].push_back(it->second);
    }
  }
  // A filter's level is the longest chain of filters in front of it. As
  // many rounds as filters settle every chain; a graph with a loop stops
  // there.
  std::vector<size_t> level(filters.size(), 0);
  for (size_t round = 0; round < filters.size(); ++round) {
    bool changed = false;
    for (size_t i = 0; i < filters.size(); ++i)
      for (size_t j : next[i])
        if (level[j] < level[i] + 1) {
          level[j] = level[i] + 1;
          changed = true;
        }
    if (!changed) break;
  }
  std::vector<size_t> order(filters.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&level](size_t a, size_t b) { return level[a] < level[b]; });

  std::vector<CComPtr<IRunReport>> reports;
  for (size_t i : order)
    if (CComQIPtr<IRunReport> report = filters[i].p) reports.push_back(report);
  return reports;
}

template <class... Args>
std::string Text(const char* format, Args... args) {
  char text[160];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

double Seconds(REFERENCE_TIME t) { return static_cast<double>(t) / UNITS; }

// How the log names a stream of the source: its kind, its track where the
// source holds several of the kind, and its format.
std::string StreamName(const RunStream& s, const std::vector<RunStream>& all) {
  int ofKind = 0;
  for (const RunStream& o : all) ofKind += o.side == RunStream::kSource && o.kind == s.kind;
  std::string name = s.kind == RunStream::kPicture ? "video stream"
                     : s.kind == RunStream::kSound ? "sound stream"
                                                   : "stream";
  // A stream of no known kind is told apart by its track alone.
  if (ofKind > 1 || s.kind == RunStream::kOther) name += " of track " + std::to_string(s.track);
  const std::string format = s.type.IsValid() ? ConverterChecks::StreamFormatName(s.type) : s.codec;
  return name + " of the source" + (format.empty() ? "" : " (" + format + ")");
}

}  // namespace

std::vector<RunStream> CGraphConverter::RunStreams() const {
  auto* graph = static_cast<IFilterGraph*>(const_cast<CGraphConverter*>(this));
  std::vector<RunStream> streams;
  for (const auto& report : RunReports(graph))
    for (RunStream& s : report->GetRunStreams()) streams.push_back(std::move(s));
  return streams;
}

namespace {

// The source's stream of a kind it passed over, else one of no known kind
// (a damaged entry that may have been it); null when there is none.
const RunStream* PassedOverOfKind(const std::vector<RunStream>& streams, RunStream::Kind kind) {
  for (const RunStream::Kind k : {kind, RunStream::kOther})
    for (const RunStream& s : streams)
      if (s.side == RunStream::kSource && s.kind == k && !s.unreadable.empty()) return &s;
  return nullptr;
}

}  // namespace

std::string CGraphConverter::PassedOverText(RunStream::Kind kind) const {
  const std::vector<RunStream> streams = RunStreams();
  const RunStream* s = PassedOverOfKind(streams, kind);
  return s ? "The " + StreamName(*s, streams) + " cannot be read: " + s->unreadable + "\n" : std::string();
}

std::string CGraphConverter::AccountStreams(std::string* failure) const {
  using namespace StreamTime;
  const std::vector<RunStream> streams = RunStreams();
  std::string lines;
  for (const RunStream::Kind kind : {RunStream::kPicture, RunStream::kSound}) {
    // A picture series carries no sound.
    if (kind == RunStream::kSound && m_nImageMode == CFrameRateChanger::kSeries) continue;
    const RunStream* written = nullptr;
    const RunStream* taken = nullptr;
    const RunStream* decoded = nullptr;
    std::vector<const RunStream*> lost, left;
    for (const RunStream& s : streams) {
      if (s.kind != kind) continue;
      if (s.side == RunStream::kWritten && !written && s.units > 0) written = &s;
      if (s.side == RunStream::kDecoded && !decoded) decoded = &s;
      if (s.side != RunStream::kSource) continue;
      if (!s.unreadable.empty()) lost.push_back(&s);
      else if (!s.leftOut.empty()) left.push_back(&s);
      else if (!taken) taken = &s;
    }
    if (!written) {
      // Nothing of the kind came: a stream of it that could not be read
      // fails the job (a sink fails its run itself for a stream it waited
      // for in vain).
      if (const RunStream* s = PassedOverOfKind(streams, kind); s && failure->empty())
        *failure = "The " + StreamName(*s, streams) + " could not be read: " + s->unreadable +
                   "; none of it reached the target\n";
      continue;
    }
    for (const RunStream* s : lost)
      lines += "The " + StreamName(*s, streams) + " was left out: it cannot be read: " + s->unreadable + "\n";
    for (const RunStream* s : left)
      lines += "The " + StreamName(*s, streams) + " was left out: " +
               (UnreadCodecName(s->type).empty() ? s->leftOut : std::string("the program does not decode it")) + "\n";
    // What the decoder could not make of the packets it was given: a loss
    // the length may hide (the picture before held over it, silence in
    // its place).
    const RunStream& named = taken ? *taken : *written;
    const bool undecoded = decoded && decoded->broken > 0;
    if (undecoded)
      lines += "The " + StreamName(named, streams) +
               Text(": %llu of %llu %s could not be decoded\n", static_cast<unsigned long long>(decoded->broken),
                    static_cast<unsigned long long>(decoded->units),
                    kind == RunStream::kPicture ? "pictures" : "sound frames");
    // Pictures the writer could not take (short of their size).
    if (written->broken > 0)
      lines += "The " + StreamName(named, streams) +
               Text(": %llu of %llu pictures held too few bytes to be written\n",
                    static_cast<unsigned long long>(written->broken),
                    static_cast<unsigned long long>(written->units + written->broken));
    // What of it lay in bytes of the file skipped as damaged, by its times.
    if (taken && taken->Timed() && taken->lost > 0) {
      if (kind == RunStream::kSound && taken->lost > kLengthDiffers / 5)
        lines += "The " + StreamName(*taken, streams) + Text(": %.2f s of %.2f s were lost to the damage\n",
                                                             Seconds(taken->lost), Seconds(taken->Length()));
      const auto lostPictures = taken->step > 0 ? (taken->lost + taken->step / 2) / taken->step : 0;
      if (kind == RunStream::kPicture && lostPictures > 0)
        lines += "The " + StreamName(*taken, streams) +
                 Text(": %lld of %llu pictures were lost to the damage\n", static_cast<long long>(lostPictures),
                      static_cast<unsigned long long>(taken->timed + static_cast<UINT64>(lostPictures)));
    }
    // A source stream whose times do not tell its length is not held
    // against what was written.
    if (!taken || !taken->Timed())
      continue;
    // What the job holds the stream to (a picture job's sound to its
    // pictures' length) is all of it the target is meant to hold.
    REFERENCE_TIME holds = taken->Length();
    if (const REFERENCE_TIME set = kind == RunStream::kSound ? SoundSetLength() : 0; set > 0)
      holds = std::min(holds, set);
    const REFERENCE_TIME wrote = written->Length();
    // One picture held in place of a picture stream the source holds (a
    // series writes one picture an interval).
    if (kind == RunStream::kPicture && m_nImageMode != CFrameRateChanger::kSeries && written->units <= 1 &&
        taken->units >= 3 && holds > kSecond) {
      if (failure->empty())
        *failure = "The " + StreamName(*taken, streams) +
                   " could not be read: only its first picture reached the "
                   "target, held in place of the rest\n";
      continue;
    }
    // Silence is a loss only where the decoder could not make the sound:
    // a source's silent track is its own.
    if (kind == RunStream::kSound && !written->audible && undecoded && holds > kSecond) {
      lines += "The " + StreamName(*taken, streams) + Text(" holds %.2f s; the target holds only silence for it\n",
                                                           Seconds(holds));
      continue;
    }
    if (std::abs(holds - wrote) > kLengthDiffers)
      lines += "The " + StreamName(*taken, streams) + Text(" holds %.2f s; the target holds %.2f s of it\n",
                                                           Seconds(holds), Seconds(wrote));
  }
  // A stream of no known kind passed over, while both kinds were written.
  if (failure->empty())
    for (const RunStream& s : streams)
      if (s.side == RunStream::kSource && s.kind == RunStream::kOther && !s.unreadable.empty())
        lines += "The " + StreamName(s, streams) + " was left out: it cannot be read: " + s.unreadable + "\n";
  return lines;
}

HRESULT CGraphConverter::SourceLength(REFERENCE_TIME* length, REFERENCE_TIME* reading) const {
  *length = 0;
  if (reading) *reading = 0;
  auto* graph = static_cast<IFilterGraph*>(const_cast<CGraphConverter*>(this));
  // The first source that speaks of its length: the one the streams come
  // from (a file reader in front of a splitter says nothing).
  for (const auto& report : RunReports(graph))
    if (const HRESULT hr = report->GetSourceLength(length); hr != E_NOTIMPL) {
      if (hr != S_OK || *length <= 0) *length = 0;
      if (reading && (report->GetSourceReading(reading) != S_OK || *reading <= 0)) *reading = 0;
      return *length > 0 ? S_OK : S_FALSE;
    }
  return E_NOTIMPL;
}

std::string CGraphConverter::GetRunError() const {
  auto* graph = static_cast<IFilterGraph*>(const_cast<CGraphConverter*>(this));
  for (const auto& report : RunReports(graph))
    if (std::string text = report->GetRunError(); !text.empty()) return text;
  // A decoder that refused its stream's set-up data as the run began.
  CComQIPtr<IRunCause> causes(graph);
  return causes ? causes->SetupDamageText() : std::string();
}

std::string CGraphConverter::GetRunNote() const {
  auto* graph = static_cast<IFilterGraph*>(const_cast<CGraphConverter*>(this));
  std::string note = m_strTurnNote;
  for (const auto& report : RunReports(graph)) note += report->GetRunNote();
  // The source's length as read when the job began: what was converted.
  LONGLONG duration = 0;
  CComQIPtr<IMediaSeeking> seeking(graph);
  if (!seeking || FAILED(seeking->GetDuration(&duration))) duration = 0;
  return note + m_pFiles->SourceGrowth(static_cast<double>(duration) / UNITS);
}
