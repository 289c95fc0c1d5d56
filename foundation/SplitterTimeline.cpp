/*
 * Instantiates the packet time line here and hands each repair it notes to the damage log, if set.
 */
#include "foundation/SplitterTimeline.h"

#include "foundation/DamageLog.h"

static_assert(INVALID_TIME == INT64_MIN, "the time line's unset time is the packets'");

template class CStreamTimelineOf<Packet>;

void CSplitterTimeline::Note(const std::string& what, const char* units) {
  if (m_pLog) m_pLog->Mended(what, units);
}
