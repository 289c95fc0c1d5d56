/*
 * Reads, writes and inspects the sample entries of an stsd box, and turns each one into a sample
 * description. MP4_SampleEntry::Read reads the fixed fields through a field reader limited to the
 * payload, then reads child atoms from whatever payload is left. Subclasses add their own fields
 * through ReadFields, WriteSpecificFields and InspectSpecificFields, and each subclass ReadFields
 * reads the base fields first. ToSampleDescription builds an MPEG system, audio or video
 * description from an esds, found directly or inside wave. Encrypted enca and encv entries wrap
 * that description using their sinf, and other entries get an unknown description built from the
 * entry. Sound entries read QuickTime versions 0, 1 and 2, and take packet sizes from the version
 * fields or from a version-0 table.
 */
#include "mp4/MP4SampleEntry.h"

#include <cmath>
#include <cstring>
#include <new>

#include "mp4/MP4AtomFactory.h"
#include "mp4/MP4LeafAtoms.h"

namespace {

constexpr MP4_UI32 kEsds = MP4_FourCC("esds");
constexpr MP4_UI32 kWave = MP4_FourCC("wave");
constexpr MP4_UI32 kSinf = MP4_FourCC("sinf");

// Null when the decoder config has no specific-info descriptor. Otherwise it points into that
// descriptor, so it lives only as long as the descriptor does.
const MP4_DataBuffer* DecoderInfoOf(const MP4_DecoderConfigDescriptor& dcd) {
  const MP4_DecoderSpecificInfoDescriptor* dsi = dcd.GetDecoderSpecificInfoDescriptor();
  return dsi ? &dsi->GetDecoderSpecificInfo() : nullptr;
}

// An encrypted entry: the original description wrapped with its scheme.
MP4_SampleDescription* WrapEncrypted(MP4_ContainerAtom& entry, MP4_SampleDescription* original,
                                     MP4_UI32 default_format) {
  // Takes ownership of original at once, so every early return deletes it. The result is null
  // without a sinf or schm, or when original is null. Without an frma the original format is
  // default_format.
  std::unique_ptr<MP4_SampleDescription> inner(original);
  auto* sinf = dynamic_cast<MP4_ContainerAtom*>(entry.GetChild(kSinf));
  if (!sinf) return nullptr;
  auto* schm = dynamic_cast<MP4_SchmAtom*>(sinf->GetChild(MP4_FourCC("schm")));
  if (!schm || !inner) return nullptr;
  auto* frma = dynamic_cast<MP4_FrmaAtom*>(sinf->GetChild(MP4_FourCC("frma")));
  auto* schi = dynamic_cast<MP4_ContainerAtom*>(sinf->GetChild(MP4_FourCC("schi")));
  return new (std::nothrow) MP4_IsmaCrypSampleDescription(
      inner.release(), frma ? frma->GetOriginalFormat() : default_format, schm->GetSchemeType(),
      schm->GetSchemeVersion(), schm->GetSchemeUri().c_str(), schi);
}

}  // namespace

// ---------------------------------------------------------------------------
// MP4_SampleEntry

MP4_SampleEntry::MP4_SampleEntry(Type type, MP4_UI16 data_reference_index)
    : MP4_ContainerAtom(type), m_DataReferenceIndex(data_reference_index) {
  // A new entry holds 8 bytes of base fields after the header: the reserved bytes and the 16-bit
  // data reference index.
  SetSize(GetHeaderSize() + 8);
}

// Reads nothing itself. Each subclass constructor calls Read, so the virtual ReadFields it reaches
// is that subclass's override rather than this base one.
MP4_SampleEntry::MP4_SampleEntry(Type type, MP4_AtomSize size, MP4_ByteStream& stream)
    : MP4_ContainerAtom(type, size, false, stream) {}

// start is taken before the fields, and the field reader is given the payload size as its limit.
// Children are read only when with_children is set and the fields read without error. Their budget
// is the payload minus what the fields took, so a payload of 86 with 36 bytes of fields leaves 50.
void MP4_SampleEntry::Read(MP4_ByteStream& stream, MP4_AtomFactory& factory, bool with_children) {
  MP4_Position start = 0;
  stream.Tell(start);
  const MP4_LargeSize payload = GetPayloadSize();
  MP4_FieldReader in(stream, payload);
  ReadFields(in);
  if (!with_children || MP4_FAILED(m_ReadResult)) return;
  // The children fill what the fields left of the atom; an entry shorter
  // than its fields has none.
  MP4_Position here = 0;
  stream.Tell(here);
  if (here < start + payload) ReadChildren(factory, stream, start + payload - here);
}

// Reads the reserved bytes, then the data reference index. Subclasses call this before reading
// their own fields.
void MP4_SampleEntry::ReadFields(MP4_FieldReader& in) {
  in.Bytes(m_Reserved, sizeof(m_Reserved));
  m_DataReferenceIndex = in.UI16();
}

// Entries with no richer description are described as unknown, built from this entry.
MP4_SampleDescription* MP4_SampleEntry::ToSampleDescription() {
  return new (std::nothrow) MP4_UnknownSampleDescription(this);
}

MP4_Result MP4_SampleEntry::Write(MP4_ByteStream& stream) { return MP4_Atom::Write(stream); }

// The order matters: reserved bytes, index, subclass fields, then children through the container.
// The first failure is returned and nothing after it is written.
MP4_Result MP4_SampleEntry::WriteFields(MP4_ByteStream& stream) {
  MP4_Result r;
  if (MP4_FAILED(r = stream.WriteFully(m_Reserved, sizeof(m_Reserved))) ||
      MP4_FAILED(r = stream.WriteUI16(m_DataReferenceIndex)) || MP4_FAILED(r = WriteSpecificFields(stream)))
    return r;
  return MP4_ContainerAtom::WriteFields(stream);
}

MP4_Result MP4_SampleEntry::Inspect(MP4_AtomInspector& inspector) { return MP4_Atom::Inspect(inspector); }

// Shows the index, then the subclass fields, then the children. The reserved bytes are not shown.
MP4_Result MP4_SampleEntry::InspectFields(MP4_AtomInspector& inspector) {
  inspector.AddField("data_reference_index", m_DataReferenceIndex);
  InspectSpecificFields(inspector);
  return InspectChildren(inspector);
}

// Any child change recomputes the size from the header, this subclass's field size and the
// children. It then notifies the parent so ancestors can resize too.
void MP4_SampleEntry::OnChildChanged(MP4_Atom*) {
  SetSize(GetHeaderSize() + GetFieldsSize() + ChildrenSize());
  NotifyParentChanged();
}

// An esds directly in the entry wins over one inside a QuickTime wave child. The result is null
// when neither exists.
const MP4_EsDescriptor* MP4_SampleEntry::FindEsDescriptor() const {
  if (auto* esds = dynamic_cast<MP4_EsdsAtom*>(GetChild(kEsds))) return esds->GetEsDescriptor();
  if (auto* wave = dynamic_cast<MP4_ContainerAtom*>(GetChild(kWave)))
    if (auto* esds = dynamic_cast<MP4_EsdsAtom*>(wave->GetChild(kEsds))) return esds->GetEsDescriptor();
  return nullptr;
}

// descriptor is deleted here only when the esds cannot be allocated. The esds is deleted when
// AddChild fails.
void MP4_MpegSampleEntry::AddEsDescriptor(MP4_EsDescriptor* descriptor) {
  auto* esds = new (std::nothrow) MP4_EsdsAtom(descriptor);
  if (!esds) {
    delete descriptor;
    return;
  }
  if (MP4_FAILED(AddChild(esds))) delete esds;
}

// ---------------------------------------------------------------------------
// mp4s

MP4_Mp4sSampleEntry::MP4_Mp4sSampleEntry(MP4_AtomSize size, MP4_ByteStream& stream, MP4_AtomFactory& factory)
    : MP4_MpegSampleEntry(MP4_FourCC("mp4s"), size, stream) {
  Read(stream, factory);
}

// A new mp4s entry with data reference index 1, holding the descriptor in an esds child.
MP4_Mp4sSampleEntry::MP4_Mp4sSampleEntry(MP4_EsDescriptor* descriptor)
    : MP4_MpegSampleEntry(MP4_FourCC("mp4s"), MP4_UI16(1)) {
  AddEsDescriptor(descriptor);
}

// Null without an esds or a decoder config inside it. Otherwise the system description carries the
// stream and object types, the decoder info, and the buffer and bitrate figures.
MP4_SampleDescription* MP4_Mp4sSampleEntry::ToSampleDescription() {
  const MP4_EsDescriptor* es = FindEsDescriptor();
  const MP4_DecoderConfigDescriptor* dcd = es ? es->GetDecoderConfigDescriptor() : nullptr;
  if (!dcd) return nullptr;
  return new (std::nothrow) MP4_MpegSystemSampleDescription(
      dcd->GetStreamType(), dcd->GetObjectTypeIndication(), DecoderInfoOf(*dcd), dcd->GetBufferSize(),
      dcd->GetMaxBitrate(), dcd->GetAvgBitrate());
}

// ---------------------------------------------------------------------------
// Audio entries

MP4_AudioSampleEntry::MP4_AudioSampleEntry(Type type, MP4_AtomSize size, MP4_ByteStream& stream,
                                           MP4_AtomFactory& factory)
    : MP4_MpegSampleEntry(type, size, stream) {
  Read(stream, factory);
}

// sample_rate is 16.16 fixed point, so 44100 Hz is passed as 44100 << 16 and m_SampleRateHz
// becomes 44100. The 20 bytes of version-0 sound fields follow the base 8, which gives
// GetFieldsSize's 28.
MP4_AudioSampleEntry::MP4_AudioSampleEntry(Type type, MP4_UI32 sample_rate, MP4_UI16 sample_size,
                                           MP4_UI16 channel_count)
    : MP4_MpegSampleEntry(type, MP4_UI16(1)) {
  m_ChannelCount = channel_count;
  m_SampleSize = sample_size;
  m_SampleRate = sample_rate;
  m_SampleRateHz = sample_rate >> 16;
  SetSize(GetSize() + 20);
}

// Version 1 adds four 32-bit fields to the 28 bytes. Version 2 also reports 28 here.
MP4_Size MP4_AudioSampleEntry::GetFieldsSize() const { return m_QtVersion == 1 ? 44 : 28; }

void MP4_AudioSampleEntry::ReadFields(MP4_FieldReader& in) {
  MP4_SampleEntry::ReadFields(in);
  m_QtVersion = in.UI16();
  m_QtRevision = in.UI16();
  m_QtVendor = in.UI32();
  if (m_QtVersion == 0 || m_QtVersion == 1) {
    m_ChannelCount = in.UI16();
    m_SampleSize = in.UI16();
    m_QtCompressionId = in.UI16();
    m_QtPacketSize = in.UI16();
    m_SampleRate = in.UI32();
    m_SampleRateHz = m_SampleRate >> 16;
    if (m_QtVersion == 1) {
      m_QtV1SamplesPerPacket = in.UI32();
      m_QtV1BytesPerPacket = in.UI32();
      m_QtV1BytesPerFrame = in.UI32();
      m_QtV1BytesPerSample = in.UI32();
    }
  } else if (m_QtVersion == 2) {
    // Version 2 skips 12 bytes, then gives the size of its struct. A failed read or a size under
    // 72 fails the read, so no children follow.
    in.Skip(12);
    m_QtV2StructSize = in.UI32();
    if (in.Failed() || m_QtV2StructSize < 72) {
      m_ReadResult = MP4_ERROR_INVALID_FORMAT;
      return;
    }
    // The rate is a 64-bit float carried in the integer's bits, and memcpy reinterprets it without
    // type-punned access.
    const MP4_UI64 bits = in.UI64();
    double rate = 0;
    static_assert(sizeof(rate) == sizeof(bits));
    std::memcpy(&rate, &bits, sizeof(rate));
    if (!(rate > 0 && rate < 1e7)) rate = 0;  // also NaN
    // The rate is stored as 16.16, as in versions 0 and 1, so 48000.0 becomes 3145728000. Rates of
    // 65536 Hz and above saturate to 0xFFFFFFFF.
    const double fixed = std::round(rate * 65536.0);
    m_SampleRate = fixed > 4294967295.0 ? 0xFFFFFFFFu : static_cast<MP4_UI32>(fixed);
    m_SampleRateHz = static_cast<MP4_UI32>(std::lround(rate));
    // The 32-bit channel count is cut to 16 bits.
    m_ChannelCount = static_cast<MP4_UI16>(in.UI32());
    in.Skip(4);
    // The bits of one channel's sample, 0 for compressed sound.
    const MP4_UI32 channel_bits = in.UI32();
    m_QtV2FormatFlags = in.UI32();
    m_QtV2BytesPerPacket = in.UI32();
    m_QtV2FramesPerPacket = in.UI32();
    // Skips whatever the struct holds past its first 72 bytes.
    in.Skip(m_QtV2StructSize - 72);
    // A bit count above 64 gives a sample size of 0.
    m_SampleSize = channel_bits <= 64 ? static_cast<MP4_UI16>(channel_bits) : 0;
  } else {
    // Versions above 2 fail the read.
    m_ReadResult = MP4_ERROR_INVALID_FORMAT;
  }
}

namespace {

// The packet layouts of QuickTime's compressed sound in version-0
// descriptions: sound samples a packet and bytes of one channel's packet.
struct PacketLayout {
  MP4_UI32 type;
  MP4_UI32 samples;
  MP4_UI32 bytes;
};
constexpr PacketLayout kVersion0Layouts[] = {
    {MP4_FourCC("ima4"), 64, 34}, {MP4_FourCC("MAC3"), 6, 2}, {MP4_FourCC("MAC6"), 6, 1},
    {MP4_FourCC("agsm"), 160, 33}, {MP4_FourCC("ulaw"), 1, 1}, {MP4_FourCC("alaw"), 1, 1}};

// A linear search of the table, giving null for codes not in it.
const PacketLayout* Version0Layout(MP4_UI32 type) {
  for (const PacketLayout& l : kVersion0Layouts)
    if (l.type == type) return &l;
  return nullptr;
}

}  // namespace

// A version-1 description whose packet fields are 0 (as some writers leave
// them) says no more than one of version 0.
MP4_UI32 MP4_AudioSampleEntry::GetSamplesPerPacket() const {
  // Version 2 gives its frames per packet. Version 1 gives its own field when bytes per frame is
  // set. Otherwise the value comes from the version-0 table, and is 0 for codes not in it.
  if (m_QtVersion == 2) return m_QtV2FramesPerPacket;
  if (m_QtVersion == 1 && m_QtV1BytesPerFrame) return m_QtV1SamplesPerPacket;
  const PacketLayout* layout = Version0Layout(GetType());
  return layout ? layout->samples : 0;
}

// Version 0 multiplies the table's bytes by the channel count, so a layout of 34 bytes in stereo
// gives 68.
MP4_UI32 MP4_AudioSampleEntry::GetBytesPerFrame() const {
  if (m_QtVersion == 2) return m_QtV2BytesPerPacket;
  if (m_QtVersion == 1 && m_QtV1BytesPerFrame) return m_QtV1BytesPerFrame;
  const PacketLayout* layout = Version0Layout(GetType());
  return layout ? layout->bytes * m_ChannelCount : 0;
}

// Only versions 0 and 1 can be written, and version 2 fails. The rate goes out as stored, in
// 16.16.
MP4_Result MP4_AudioSampleEntry::WriteSpecificFields(MP4_ByteStream& out) {
  if (m_QtVersion > 1) return MP4_FAILURE;
  MP4_Result r;
  if (MP4_FAILED(r = out.WriteUI16(m_QtVersion)) || MP4_FAILED(r = out.WriteUI16(m_QtRevision)) ||
      MP4_FAILED(r = out.WriteUI32(m_QtVendor)) || MP4_FAILED(r = out.WriteUI16(m_ChannelCount)) ||
      MP4_FAILED(r = out.WriteUI16(m_SampleSize)) || MP4_FAILED(r = out.WriteUI16(m_QtCompressionId)) ||
      MP4_FAILED(r = out.WriteUI16(m_QtPacketSize)) || MP4_FAILED(r = out.WriteUI32(m_SampleRate)))
    return r;
  if (m_QtVersion == 1) {
    if (MP4_FAILED(r = out.WriteUI32(m_QtV1SamplesPerPacket)) || MP4_FAILED(r = out.WriteUI32(m_QtV1BytesPerPacket)) ||
        MP4_FAILED(r = out.WriteUI32(m_QtV1BytesPerFrame)) || MP4_FAILED(r = out.WriteUI32(m_QtV1BytesPerSample)))
      return r;
  }
  return MP4_SUCCESS;
}

void MP4_AudioSampleEntry::InspectSpecificFields(MP4_AtomInspector& inspector) {
  inspector.AddField("channel_count", m_ChannelCount);
  inspector.AddField("sample_size", m_SampleSize);
  inspector.AddField("sample_rate", GetSampleRate());
}

// Null without an esds or a decoder config. The rate, sample size and channel count come from this
// entry, and the object type and decoder info from the esds.
MP4_SampleDescription* MP4_AudioSampleEntry::ToMpegAudioDescription() const {
  const MP4_EsDescriptor* es = FindEsDescriptor();
  const MP4_DecoderConfigDescriptor* dcd = es ? es->GetDecoderConfigDescriptor() : nullptr;
  if (!dcd) return nullptr;
  return new (std::nothrow) MP4_MpegAudioSampleDescription(
      dcd->GetObjectTypeIndication(), GetSampleRate(), m_SampleSize, m_ChannelCount, DecoderInfoOf(*dcd),
      dcd->GetBufferSize(), dcd->GetMaxBitrate(), dcd->GetAvgBitrate());
}

MP4_SampleDescription* MP4_AudioSampleEntry::ToSampleDescription() { return ToMpegAudioDescription(); }

MP4_Mp4aSampleEntry::MP4_Mp4aSampleEntry(MP4_AtomSize size, MP4_ByteStream& stream, MP4_AtomFactory& factory)
    : MP4_AudioSampleEntry(MP4_FourCC("mp4a"), size, stream, factory) {}

MP4_Mp4aSampleEntry::MP4_Mp4aSampleEntry(MP4_UI32 sample_rate, MP4_UI16 sample_size, MP4_UI16 channel_count,
                                         MP4_EsDescriptor* descriptor)
    : MP4_AudioSampleEntry(MP4_FourCC("mp4a"), sample_rate, sample_size, channel_count) {
  AddEsDescriptor(descriptor);
}

MP4_EncaSampleEntry::MP4_EncaSampleEntry(MP4_AtomSize size, MP4_ByteStream& stream, MP4_AtomFactory& factory)
    : MP4_AudioSampleEntry(MP4_FourCC("enca"), size, stream, factory) {}

// enca wraps the MPEG audio description, using mp4a as the format when there is no frma.
MP4_SampleDescription* MP4_EncaSampleEntry::ToSampleDescription() {
  return WrapEncrypted(*this, ToMpegAudioDescription(), MP4_FourCC("mp4a"));
}

// ---------------------------------------------------------------------------
// Visual entries

MP4_VisualSampleEntry::MP4_VisualSampleEntry(Type type, MP4_AtomSize size, MP4_ByteStream& stream,
                                             MP4_AtomFactory& factory)
    : MP4_MpegSampleEntry(type, size, stream) {
  Read(stream, factory);
}

// The size is the header plus 78 bytes: the 8 base bytes and the picture fields
// WriteSpecificFields writes.
MP4_VisualSampleEntry::MP4_VisualSampleEntry(Type type, MP4_UI16 width, MP4_UI16 height, MP4_UI16 depth,
                                             const char* compressor_name)
    : MP4_MpegSampleEntry(type, MP4_UI16(1)) {
  m_Width = width;
  m_Height = height;
  m_Depth = depth;
  m_CompressorName = compressor_name ? compressor_name : "";
  m_HorizResolution = m_VertResolution = 0x00480000;
  m_FrameCount = 1;
  m_Predefined3 = 0xFFFF;
  SetSize(GetHeaderSize() + 78);
}

void MP4_VisualSampleEntry::ReadFields(MP4_FieldReader& in) {
  MP4_SampleEntry::ReadFields(in);
  m_Predefined1 = in.UI16();
  m_Reserved2 = in.UI16();
  in.Bytes(m_Predefined2, sizeof(m_Predefined2));
  m_Width = in.UI16();
  m_Height = in.UI16();
  m_HorizResolution = in.UI32();
  m_VertResolution = in.UI32();
  m_Reserved3 = in.UI32();
  m_FrameCount = in.UI16();
  // The compressor name is a 32-byte field whose first byte is its length. A length of 32 or more,
  // or a failed read, leaves m_CompressorName as it was.
  char name[32];
  if (in.Bytes(name, sizeof(name))) {
    const MP4_UI08 length = static_cast<MP4_UI08>(name[0]);
    if (length < 32) m_CompressorName.assign(name + 1, length);
  }
  m_Depth = in.UI16();
  m_Predefined3 = in.UI16();
}

MP4_Result MP4_VisualSampleEntry::WriteSpecificFields(MP4_ByteStream& out) {
  MP4_Result r;
  if (MP4_FAILED(r = out.WriteUI16(m_Predefined1)) || MP4_FAILED(r = out.WriteUI16(m_Reserved2)) ||
      MP4_FAILED(r = out.WriteFully(m_Predefined2, sizeof(m_Predefined2))) || MP4_FAILED(r = out.WriteUI16(m_Width)) ||
      MP4_FAILED(r = out.WriteUI16(m_Height)) || MP4_FAILED(r = out.WriteUI32(m_HorizResolution)) ||
      MP4_FAILED(r = out.WriteUI32(m_VertResolution)) || MP4_FAILED(r = out.WriteUI32(m_Reserved3)) ||
      MP4_FAILED(r = out.WriteUI16(m_FrameCount)))
    return r;
  // Written as a length byte and at most 31 characters, zero-padded to 32, so longer names are cut
  // at 31.
  char name[32] = {};
  const size_t length = std::min<size_t>(m_CompressorName.size(), 31);
  name[0] = static_cast<char>(length);
  std::memcpy(name + 1, m_CompressorName.data(), length);
  if (MP4_FAILED(r = out.WriteFully(name, sizeof(name))) || MP4_FAILED(r = out.WriteUI16(m_Depth))) return r;
  return out.WriteUI16(m_Predefined3);
}

void MP4_VisualSampleEntry::InspectSpecificFields(MP4_AtomInspector& inspector) {
  inspector.AddField("width", m_Width);
  inspector.AddField("height", m_Height);
  inspector.AddField("compressor", m_CompressorName.c_str());
}

// Follows the same pattern as audio: null without an esds or a decoder config. Width, height,
// depth and the compressor name come from this entry.
MP4_SampleDescription* MP4_VisualSampleEntry::ToMpegVideoDescription() const {
  const MP4_EsDescriptor* es = FindEsDescriptor();
  const MP4_DecoderConfigDescriptor* dcd = es ? es->GetDecoderConfigDescriptor() : nullptr;
  if (!dcd) return nullptr;
  return new (std::nothrow) MP4_MpegVideoSampleDescription(
      dcd->GetObjectTypeIndication(), m_Width, m_Height, m_Depth, m_CompressorName.c_str(), DecoderInfoOf(*dcd),
      dcd->GetBufferSize(), dcd->GetMaxBitrate(), dcd->GetAvgBitrate());
}

MP4_SampleDescription* MP4_VisualSampleEntry::ToSampleDescription() { return ToMpegVideoDescription(); }

MP4_Mp4vSampleEntry::MP4_Mp4vSampleEntry(MP4_AtomSize size, MP4_ByteStream& stream, MP4_AtomFactory& factory)
    : MP4_VisualSampleEntry(MP4_FourCC("mp4v"), size, stream, factory) {}

MP4_Mp4vSampleEntry::MP4_Mp4vSampleEntry(MP4_UI16 width, MP4_UI16 height, MP4_UI16 depth,
                                         const char* compressor_name, MP4_EsDescriptor* descriptor)
    : MP4_VisualSampleEntry(MP4_FourCC("mp4v"), width, height, depth, compressor_name) {
  AddEsDescriptor(descriptor);
}

MP4_Avc1SampleEntry::MP4_Avc1SampleEntry(MP4_AtomSize size, MP4_ByteStream& stream, MP4_AtomFactory& factory)
    : MP4_VisualSampleEntry(MP4_FourCC("avc1"), size, stream, factory) {}

MP4_EncvSampleEntry::MP4_EncvSampleEntry(MP4_AtomSize size, MP4_ByteStream& stream, MP4_AtomFactory& factory)
    : MP4_VisualSampleEntry(MP4_FourCC("encv"), size, stream, factory) {}

// encv wraps the MPEG video description, using mp4v as the format when there is no frma.
MP4_SampleDescription* MP4_EncvSampleEntry::ToSampleDescription() {
  return WrapEncrypted(*this, ToMpegVideoDescription(), MP4_FourCC("mp4v"));
}

// ---------------------------------------------------------------------------
// RTP hint, 3GPP text, QuickTime text

MP4_RtpHintSampleEntry::MP4_RtpHintSampleEntry(MP4_AtomSize size, MP4_ByteStream& stream, MP4_AtomFactory& factory)
    : MP4_SampleEntry(MP4_FourCC("rtp "), size, stream) {
  Read(stream, factory);
}

// Reads the version pair, then the largest packet size, after the base fields.
void MP4_RtpHintSampleEntry::ReadFields(MP4_FieldReader& in) {
  MP4_SampleEntry::ReadFields(in);
  m_HintTrackVersion = in.UI16();
  m_HighestCompatibleVersion = in.UI16();
  m_MaxPacketSize = in.UI32();
}

MP4_Result MP4_RtpHintSampleEntry::WriteSpecificFields(MP4_ByteStream& out) {
  MP4_Result r;
  if (MP4_FAILED(r = out.WriteUI16(m_HintTrackVersion)) || MP4_FAILED(r = out.WriteUI16(m_HighestCompatibleVersion)))
    return r;
  return out.WriteUI32(m_MaxPacketSize);
}

void MP4_RtpHintSampleEntry::InspectSpecificFields(MP4_AtomInspector& inspector) {
  inspector.AddField("hint_track_version", m_HintTrackVersion);
  inspector.AddField("highest_compatible_version", m_HighestCompatibleVersion);
  inspector.AddField("max_packet_size", m_MaxPacketSize);
}

MP4_SampleDescription* MP4_RtpHintSampleEntry::ToSampleDescription() {
  return new (std::nothrow) MP4_UnknownSampleDescription(this);
}

MP4_Tx3gSampleEntry::MP4_Tx3gSampleEntry(MP4_AtomSize size, MP4_ByteStream& stream, MP4_AtomFactory& factory)
    : MP4_SampleEntry(MP4_FourCC("tx3g"), size, stream) {
  Read(stream, factory);
}

// Reads display flags, justification, background colour, the text box and one default style
// record, in that order. WriteSpecificFields writes them back in the same order.
void MP4_Tx3gSampleEntry::ReadFields(MP4_FieldReader& in) {
  MP4_SampleEntry::ReadFields(in);
  Description& d = m_Description;
  d.display_flags = in.UI32();
  d.horizontal_justification = in.UI08();
  d.vertical_justification = in.UI08();
  d.background_color_rgba = in.UI32();
  d.text_box.top = in.UI16();
  d.text_box.left = in.UI16();
  d.text_box.bottom = in.UI16();
  d.text_box.right = in.UI16();
  d.style.start_char = in.UI16();
  d.style.end_char = in.UI16();
  d.style.font_id = in.UI16();
  d.style.face_style_flags = in.UI08();
  d.style.font_size = in.UI08();
  d.style.text_color_rgba = in.UI32();
}

MP4_Result MP4_Tx3gSampleEntry::WriteSpecificFields(MP4_ByteStream& out) {
  const Description& d = m_Description;
  MP4_Result r;
  if (MP4_FAILED(r = out.WriteUI32(d.display_flags)) || MP4_FAILED(r = out.WriteUI08(d.horizontal_justification)) ||
      MP4_FAILED(r = out.WriteUI08(d.vertical_justification)) ||
      MP4_FAILED(r = out.WriteUI32(d.background_color_rgba)) || MP4_FAILED(r = out.WriteUI16(d.text_box.top)) ||
      MP4_FAILED(r = out.WriteUI16(d.text_box.left)) || MP4_FAILED(r = out.WriteUI16(d.text_box.bottom)) ||
      MP4_FAILED(r = out.WriteUI16(d.text_box.right)) || MP4_FAILED(r = out.WriteUI16(d.style.start_char)) ||
      MP4_FAILED(r = out.WriteUI16(d.style.end_char)) || MP4_FAILED(r = out.WriteUI16(d.style.font_id)) ||
      MP4_FAILED(r = out.WriteUI08(d.style.face_style_flags)) || MP4_FAILED(r = out.WriteUI08(d.style.font_size)))
    return r;
  return out.WriteUI32(d.style.text_color_rgba);
}

MP4_SampleDescription* MP4_Tx3gSampleEntry::ToSampleDescription() {
  return new (std::nothrow) MP4_UnknownSampleDescription(this);
}

// The first ftab record with a matching id wins. The result is false without an ftab or a match,
// and name is then left untouched.
bool MP4_Tx3gSampleEntry::GetFontNameById(MP4_UI16 font_id, std::string& name) const {
  auto* ftab = dynamic_cast<MP4_FtabAtom*>(GetChild(MP4_FourCC("ftab")));
  if (!ftab) return false;
  for (const MP4_Tx3gFontRecord& f : ftab->GetFontRecords()) {
    if (f.id == font_id) {
      name = f.name;
      return true;
    }
  }
  return false;
}

MP4_TextSampleEntry::MP4_TextSampleEntry(MP4_AtomSize size, MP4_ByteStream& stream, MP4_AtomFactory& factory)
    : MP4_SampleEntry(MP4_FourCC("text"), size, stream) {
  // Reads with with_children false, so whatever follows the fields is not read as child atoms.
  Read(stream, factory, false);
}

void MP4_TextSampleEntry::ReadFields(MP4_FieldReader& in) {
  MP4_SampleEntry::ReadFields(in);
  Description& d = m_Description;
  d.display_flags = in.UI32();
  d.text_justification = in.UI32();
  d.background_color = in.UI32();
  d.box_top = in.UI16();
  d.box_left = in.UI16();
  d.box_bottom = in.UI16();
  d.box_right = in.UI16();
  // One 16-bit value for each element of values; the array length is fixed by the Description
  // type.
  for (MP4_UI16& v : d.values) v = in.UI16();
  d.bytes[0] = in.UI08();
  d.bytes[1] = in.UI08();
  d.foreground_color = in.UI32();
}

MP4_Result MP4_TextSampleEntry::WriteSpecificFields(MP4_ByteStream& out) {
  const Description& d = m_Description;
  MP4_Result r;
  if (MP4_FAILED(r = out.WriteUI32(d.display_flags)) || MP4_FAILED(r = out.WriteUI32(d.text_justification)) ||
      MP4_FAILED(r = out.WriteUI32(d.background_color)) || MP4_FAILED(r = out.WriteUI16(d.box_top)) ||
      MP4_FAILED(r = out.WriteUI16(d.box_left)) || MP4_FAILED(r = out.WriteUI16(d.box_bottom)) ||
      MP4_FAILED(r = out.WriteUI16(d.box_right)))
    return r;
  // Writes values in the order ReadFields read them, between the text box and the two single
  // bytes.
  for (MP4_UI16 v : d.values)
    if (MP4_FAILED(r = out.WriteUI16(v))) return r;
  if (MP4_FAILED(r = out.WriteUI08(d.bytes[0])) || MP4_FAILED(r = out.WriteUI08(d.bytes[1]))) return r;
  return out.WriteUI32(d.foreground_color);
}

MP4_SampleDescription* MP4_TextSampleEntry::ToSampleDescription() {
  return new (std::nothrow) MP4_UnknownSampleDescription(this);
}
