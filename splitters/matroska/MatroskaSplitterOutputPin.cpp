#include "splitters/matroska/MatroskaSplitterOutputPin.h"

#include "platform/dshow/RefTime.h"
#include "splitters/matroska/MatroskaMediaTypes.h"
#include "streams/StreamTime.h"

using namespace MatroskaReader;

size_t MatroskaPacket::GetDataSize() const { return bg ? bg->b.DataSize() : size(); }

CMatroskaSplitterOutputPin::CMatroskaSplitterOutputPin(REFERENCE_TIME defaultDuration,
                                                       const std::vector<CMediaType>& mts, LPCWSTR name,
                                                       CBaseSplitterFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseSplitterOutputPin(mts, name, filter, lock, phr), m_rtDefaultDuration(defaultDuration) {}

CMatroskaSplitterOutputPin::~CMatroskaSplitterOutputPin() = default;

HRESULT CMatroskaSplitterOutputPin::DeliverEndOfStream() {
  HRESULT hr = S_OK;
  {
    CAutoLock lock(&m_csQueue);
    for (size_t i = 0; i < m_packets.size(); i++) {
      MatroskaPacket& p = *m_packets[i];
      if (i + 1 < m_packets.size()) {
        if (!p.bg->BlockDuration.IsValid()) p.rtStop = m_packets[i + 1]->rtStart;
      } else if (m_rtDefaultDuration > 0 && !p.bg->BlockDuration.IsValid()) {
        p.rtStop = AddRefTimes(p.rtStart, m_rtDefaultDuration);
      }
    }
    while (!m_packets.empty()) {
      std::unique_ptr<MatroskaPacket> p = std::move(m_packets.front());
      m_packets.pop_front();
      const HRESULT hrBlock = DeliverBlock(std::move(p), m_packets.empty());
      if (FAILED(hrBlock) && SUCCEEDED(hr)) hr = hrBlock;
    }
  }
  // The end of the stream goes downstream even after a failed block, so
  // that nothing waits for it.
  const HRESULT hrEnd = CBaseSplitterOutputPin::DeliverEndOfStream();
  return FAILED(hr) ? hr : hrEnd;
}

HRESULT CMatroskaSplitterOutputPin::DeliverEndFlush() {
  {
    CAutoLock lock(&m_csQueue);
    m_packets.clear();
  }
  return CBaseSplitterOutputPin::DeliverEndFlush();
}

HRESULT CMatroskaSplitterOutputPin::DeliverPacket(std::unique_ptr<Packet> p) {
  auto* mp = dynamic_cast<MatroskaPacket*>(p.get());
  if (!mp || !mp->bg) return CBaseSplitterOutputPin::DeliverPacket(std::move(p));
  p.release();

  CAutoLock lock(&m_csQueue);
  m_packets.emplace_back(mp);
  // A block without a duration ends where the next one begins.
  if (m_packets.size() == 2 && !m_packets[0]->bg->BlockDuration.IsValid()) {
    m_packets[0]->bg->BlockDuration.Set(1);
    if (m_packets[0]->rtStart < m_packets[1]->rtStart) m_packets[0]->rtStop = m_packets[1]->rtStart;
  }
  while (!m_packets.empty() && m_packets.front()->bg->BlockDuration.IsValid()) {
    std::unique_ptr<MatroskaPacket> front = std::move(m_packets.front());
    m_packets.pop_front();
    HRESULT hr = DeliverBlock(std::move(front));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CMatroskaSplitterOutputPin::DeliverBlock(std::unique_ptr<MatroskaPacket> p, bool last) {
  auto& frames = p->bg->b.BlockData;
  if (frames.empty()) return S_OK;

  const REFERENCE_TIME start = p->rtStart, stop = p->rtStop;
  const auto span = static_cast<__int128>(stop) - start;
  auto d = static_cast<REFERENCE_TIME>(span / static_cast<__int128>(frames.size()));
  // The frames of a laced sound block share the time to the next block.
  // Where that share is none or kLengthOff times the last block's (one of
  // the two blocks' times is damaged: the frames of a codec keep their
  // lengths), only the first frame carries a time, the block's own: the
  // decoder counts the others' samples on from it, and the next block's
  // time judges it. (The stream's last block ends at no next block.)
  bool untimed = false;
  if (frames.size() > 1 && !last && CurrentMediaType().majortype == MEDIATYPE_Audio) {
    untimed = m_rtFrameShare > 0 && (d <= 0 || d >= StreamTime::kLengthOff * m_rtFrameShare);
    if (!untimed && d > 0) m_rtFrameShare = d;
  }

  REFERENCE_TIME t = start;
  bool first = true;
  for (auto& frame : frames) {
    auto packet = std::make_unique<Packet>();
    packet->TrackNumber = p->TrackNumber;
    packet->bDiscontinuity = first ? p->bDiscontinuity : FALSE;
    packet->bSyncPoint = first ? p->bSyncPoint : FALSE;
    packet->rtStart = untimed && !first ? INVALID_TIME : t;
    packet->rtStop = untimed ? INVALID_TIME : AddRefTimes(t, d);
    // A type change travels with the block's first frame.
    if (first) packet->pmt = std::move(p->pmt);
    static_cast<std::vector<BYTE>&>(*packet) = std::move(frame);
    first = false;
    t = AddRefTimes(t, d);
    HRESULT hr = CBaseSplitterOutputPin::DeliverPacket(std::move(packet));
    if (FAILED(hr)) return hr;
  }

  if (CurrentMediaType().subtype == FourCCGuid(0x5756)) {
    // WavPack correction data, right behind the block it belongs to.
    for (const auto& bm : p->bg->ba.bm) {
      auto packet = std::make_unique<Packet>();
      packet->TrackNumber = p->TrackNumber;
      packet->bDiscontinuity = FALSE;
      packet->bSyncPoint = FALSE;
      packet->rtStart = start;
      packet->rtStop = stop;
      static_cast<std::vector<BYTE>&>(*packet) = bm->BlockAdditional;
      HRESULT hr = CBaseSplitterOutputPin::DeliverPacket(std::move(packet));
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}
