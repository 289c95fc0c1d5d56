// The atom library over hand-built atoms: header rules, the factory's
// context rules and nesting limit, path lookup, parents, the leaf and table
// atoms with their lookups and write-back, sample entries, descriptors,
// sample descriptions, the sample table and compressed movie headers.
#include <gtest/gtest.h>
#include <zlib.h>

#include "mp4/MP4Descriptors.h"
#include "mp4/MP4HeaderAtoms.h"
#include "mp4/MP4LeafAtoms.h"
#include "mp4/MP4SampleEntry.h"
#include "mp4/MP4SampleTableAtoms.h"
#include "tests/mp4/AtomBuilder.h"

namespace {

using namespace mp4test;

// Packs each value with Put32 in the order given, so a table's entries, a fixed field run or a
// single four-character code can be spelled out as one list of words.
Bytes U32s(std::initializer_list<uint32_t> values) {
  Bytes b;
  for (uint32_t v : values) Put32(b, v);
  return b;
}

// The bytes of a table atom: version 0, the entry count, the entries.
Bytes Table(const std::string& type, uint32_t count, std::initializer_list<uint32_t> entries) {
  // The count is written apart from the entries, so a test can state a count that the entries do
  // not match: Table("stco", 10, {100, 200}) states ten chunks but holds two.
  Bytes p;
  Put32(p, count);
  PutBytes(p, U32s(entries));
  return FullBox(type, 0, 0, p);
}

// A sound entry of QuickTime version 0 or 1 with the given children.
Bytes SoundEntry(const std::string& type, uint16_t version, uint32_t rate, const Bytes& children,
                 uint32_t spp = 0, uint32_t bpf = 0) {
  // Six zero bytes fill the reserved start of every sample entry. Then come the data reference,
  // the version, the revision, the vendor, two channels, a 16-bit sample size, a compression id
  // and a packet size, each zero where no value is given. The version 0 fields come to 28 bytes.
  Bytes p(6, 0);
  Put16(p, 1);        // data reference
  Put16(p, version);  // version
  Put16(p, 0);
  Put32(p, 0);
  Put16(p, 2);  // channels
  Put16(p, 16);
  Put16(p, 0);
  Put16(p, 0);
  // The rate is 16.16 fixed point, so 44100 becomes 44100 << 16. That still fits in 32 bits, as
  // does 48000 << 16.
  Put32(p, rate << 16);
  // Version 1 adds four words: samples per packet, bytes per packet (spp * 4), bytes per frame,
  // and 2 bytes per sample. That gives 28 + 16 = 44 bytes of fields, which AudioVersions checks
  // through GetFieldsSize.
  if (version == 1) PutBytes(p, U32s({spp, spp * 4, bpf, 2}));
  PutBytes(p, children);
  return Box(type, p);
}

// Builds a visual sample entry in the fixed layout. The 32-byte compressor name is a counted
// string: a length byte, then the characters, then zero padding. A nonzero name_length_override
// puts a length byte in place that differs from the text, so the reader's handling of a stated
// length can be tested. The cvid entry in VisualTextAndHint states 32 with no text, and expects an
// empty name.
Bytes VisualEntry(const std::string& type, uint16_t w, uint16_t h, const std::string& compressor, const Bytes& children,
                  uint8_t name_length_override = 0) {
  Bytes p(6, 0);
  Put16(p, 1);
  p.resize(p.size() + 16, 0);
  Put16(p, w);
  Put16(p, h);
  // Horizontal and vertical resolution of 72 in 16.16 fixed point, then a reserved zero word.
  PutBytes(p, U32s({0x00480000, 0x00480000, 0}));
  Put16(p, 1);
  Bytes name(32, 0);
  name[0] = name_length_override ? name_length_override : static_cast<uint8_t>(compressor.size());
  std::copy(compressor.begin(), compressor.end(), name.begin() + 1);
  PutBytes(p, name);
  // Depth 24, then the pre-defined field of all ones.
  Put16(p, 24);
  Put16(p, 0xFFFF);
  PutBytes(p, children);
  return Box(type, p);
}

// The entry count is taken from the list, so it always matches the entries given. This differs
// from Table, where the count is free.
Bytes Stsd(std::initializer_list<Bytes> entries) {
  Bytes p;
  Put32(p, static_cast<uint32_t>(entries.size()));
  for (const Bytes& e : entries) PutBytes(p, e);
  return FullBox("stsd", 0, 0, p);
}

// An ES descriptor with a decoder configuration (and its information when
// given) and an SL configuration.
Bytes EsDescriptor(uint8_t object_type, uint8_t stream_type, const Bytes& dsi) {
  // Builds the descriptor bytes alone, with no atom header. A decoder configuration (tag 4) sits
  // inside an ES descriptor (tag 3) with ES id 1 and no flags, followed by an SL configuration
  // (tag 6) of one byte. Every length here is a single byte, so each part must stay below 128
  // bytes for its length to read back as written.
  Bytes dcd;
  Put8(dcd, object_type);
  // Stream type in the top six bits and the low bit set: stream type 5 gives 0x15, and the readers
  // report GetStreamType() == 5.
  Put8(dcd, (stream_type << 2) | 1);
  Put24(dcd, 0);
  // Maximum bitrate 128000, then average bitrate 96000. The descriptions built from this report
  // 96000 as their average.
  Put32(dcd, 128000);
  Put32(dcd, 96000);
  if (!dsi.empty()) {
    // Decoder-specific information (tag 5) is added only when bytes are given. An empty dsi
    // therefore leaves the configuration without it, as in the encv entry of
    // EncryptedEntriesWrapTheOriginal.
    Put8(dcd, 5);
    Put8(dcd, dsi.size());
    PutBytes(dcd, dsi);
  }
  Bytes es;
  Put16(es, 1);
  Put8(es, 0);
  Put8(es, 4);
  Put8(es, dcd.size());
  PutBytes(es, dcd);
  // The SL configuration: tag 6, length 1, one payload byte.
  PutBytes(es, {6, 1, 2});
  Bytes d = {3, static_cast<uint8_t>(es.size())};
  PutBytes(d, es);
  return d;
}

Bytes Esds(const Bytes& descriptor) { return FullBox("esds", 0, 0, descriptor); }

// ---------------------------------------------------------------------------
// Header rules and the factory

TEST(MP4Factory, HeaderRules) {
  struct Case {
    const char* what;
    Bytes file;
    std::vector<uint64_t> sizes;  // sizes of the top-level atoms read
  };
  // A skip atom with size 0 followed by ten bytes of 7: size 0 runs to the end of the file, so the
  // atom reads back as 18 bytes.
  Bytes to_end = {0, 0, 0, 0, 's', 'k', 'i', 'p'};
  to_end.resize(18, 7);
  // Size 7 is smaller than the 8-byte header. Reading stops there, so neither this atom nor the
  // skip atom after it is listed.
  Bytes seven = {0, 0, 0, 7, 'f', 'r', 'e', 'e', 0, 0, 0, 0};
  Bytes too_long = Box("free", Bytes(4));
  // The size byte claims 100 bytes, but the atom holds only 12.
  too_long[3] = 100;
  // Size 1 announces a 64-bit size, and that size (12) is smaller than the 16-byte large header.
  Bytes large_small = {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 12};
  const Case cases[] = {
      {"size 0 runs to the end", Cat({Box("free", {}), to_end}), {8, 18}},
      {"64-bit size with a zero high word", Cat({LargeBox("free", Bytes(4)), Box("skip", {})}), {20, 8}},
      {"size below 8 stops the file", Cat({Box("free", {}), seven, Box("skip", {})}), {8}},
      {"size past the end stops the file", Cat({Box("free", {}), too_long}), {8}},
      {"64-bit size below 16", Cat({Box("free", {}), large_small}), {8}},
      {"a few bytes of garbage", Bytes{1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parsed p(c.file);
    // None of these files holds a moov, so every atom that is read lands among the other atoms.
    EXPECT_EQ(p.Movie(), nullptr);
    std::vector<uint64_t> sizes;
    for (MP4_Atom* a : p.file->GetOtherAtoms()) sizes.push_back(a->GetSize());
    EXPECT_EQ(sizes, c.sizes);
  }
  // The 64-bit header form is kept. The atom reports a 16-byte header and writes back byte for
  // byte, not shortened to the 8-byte form.
  OneAtom large(LargeBox("free", Bytes(4)));
  ASSERT_NE(large.atom, nullptr);
  EXPECT_EQ(large.atom->GetHeaderSize(), 16u);
  EXPECT_EQ(Written(*large.atom), large.bytes);
}

TEST(MP4Factory, ContextDecidesTheClass) {
  const Bytes mp4a = SoundEntry("mp4a", 0, 44100, {});
  // The four-character type contains a zero byte. The length argument keeps std::string from
  // stopping at it.
  const Bytes msadpcm = SoundEntry(std::string("ms\x00\x02", 4), 0, 22050, {});
  // mp4a and ms?? entries are sample entries only directly in stsd.
  OneAtom stsd(Stsd({mp4a, msadpcm}));
  // Directly under stsd, the same bytes produce the specific mp4a entry class and a general audio
  // entry for the ms type.
  auto* s = stsd.As<MP4_StsdAtom>();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->GetSampleDescriptionCount(), 2u);
  EXPECT_NE(dynamic_cast<MP4_Mp4aSampleEntry*>(s->GetSampleEntry(0)), nullptr);
  EXPECT_NE(dynamic_cast<MP4_AudioSampleEntry*>(s->GetSampleEntry(1)), nullptr);

  // Inside wave, mp4a and the ms type are not sample entries and come back as unknown atoms, while
  // frma keeps its own class.
  OneAtom wave(Box("wave", Cat({Box("frma", U32s({MP4_FourCC("mp4a")})), mp4a, msadpcm})));
  auto* w = wave.As<MP4_ContainerAtom>();
  ASSERT_NE(w, nullptr);
  EXPECT_NE(dynamic_cast<MP4_UnknownAtom*>(w->GetChild(MP4_FourCC("mp4a"))), nullptr);
  EXPECT_NE(dynamic_cast<MP4_UnknownAtom*>(w->GetChild(MP4_FourCC("ms\x00\x02"))), nullptr);
  EXPECT_NE(dynamic_cast<MP4_FrmaAtom*>(w->GetChild(MP4_FourCC("frma"))), nullptr);

  // "rtp " is the SDP atom in hnti and a hint entry elsewhere.
  Bytes rtp_payload = U32s({MP4_FourCC("sdp ")});
  // The rtp payload is the sdp code followed by the SDP text, which GetSdpText returns on its own.
  PutText(rtp_payload, "v=0");
  // The same type "rtp " appears twice with different parents: under hnti it is read as the SDP
  // atom, and directly under udta as a hint sample entry of 16 bytes.
  OneAtom udta(Box("udta", Cat({Box("hnti", Box("rtp ", rtp_payload)), Box("rtp ", Bytes(16))})));
  auto* u = udta.As<MP4_ContainerAtom>();
  ASSERT_NE(u, nullptr);
  auto* sdp = dynamic_cast<MP4_RtpAtom*>(u->FindChild("hnti/rtp "));
  ASSERT_NE(sdp, nullptr);
  EXPECT_EQ(sdp->GetSdpText(), "v=0");
  EXPECT_NE(dynamic_cast<MP4_RtpHintSampleEntry*>(u->GetChild(MP4_FourCC("rtp "))), nullptr);
  // After parsing, the factory's context is back at 0. Each nested context is undone on the way
  // out.
  EXPECT_EQ(udta.factory.GetContext(), 0u);
}

TEST(MP4Factory, DeepNestingStopsAtTheLimit) {
  Bytes atom = Box("free", {});
  // 200 udta levels around a free atom, far deeper than the factory reads.
  for (int i = 0; i < 200; i++) atom = Box("udta", atom);
  OneAtom deep(atom);
  ASSERT_NE(deep.atom, nullptr);
  int depth = 0;
  // Follows the first child of each container down. The count includes a non-container atom at the
  // bottom, if one is reached. Equality with kMaxDepth shows that the chain is cut at the limit
  // and the free atom 201 levels down is never read.
  for (MP4_Atom* a = deep.atom; a; depth++) {
    auto* c = dynamic_cast<MP4_ContainerAtom*>(a);
    a = c ? c->GetChildren().FirstItem() : nullptr;
  }
  EXPECT_EQ(depth, MP4_AtomFactory::kMaxDepth);
}

TEST(MP4Atom, PathLookup) {
  // The \xA9 byte is part of the atom type and is matched as it stands in paths.
  const Bytes ilst = Box("ilst", Box("\xA9nam", Box("data", Bytes(8))));
  const Bytes meta = FullBox("meta", 0, 0, Cat({FullBox("hdlr", 0, 0, Bytes(20)), ilst}));
  const Bytes trak1 = Box("trak", Box("mdia", Box("free", Bytes(1))));
  const Bytes trak2 = Box("trak", Box("mdia", Box("free", Bytes(2))));
  OneAtom moov(Box("moov", Cat({trak1, trak2, Box("udta", meta)})));
  auto* m = moov.As<MP4_MoovAtom>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetTrakAtoms().ItemCount(), 2u);
  MP4_Atom* il = m->FindChild("udta/meta/ilst");
  ASSERT_NE(il, nullptr);
  EXPECT_EQ(il->GetType(), MP4_FourCC("ilst"));
  EXPECT_NE(m->FindChild("udta/meta/ilst/\xA9nam/data"), nullptr);
  // The index in brackets counts from zero among children of that type. The second trak's free
  // atom has 2 bytes of payload and so a size of 10, against 9 for the first.
  MP4_Atom* second = m->FindChild("trak[1]/mdia/free");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetSize(), 10u);
  EXPECT_EQ(m->FindChild("trak[0]/mdia/free")->GetSize(), 9u);
  // Rejected: an empty path, a partial or unterminated index, a non-number index, trailing text
  // after the type, an index past the two traks, and a type that is not present.
  for (const char* bad : {"", "tra", "trak[", "trak[x]", "trak[1", "trakX", "trak[2]/mdia", "mvhd"})
    EXPECT_EQ(m->FindChild(bad), nullptr) << bad;
  // Made on request, as empty containers, only for index 0.
  EXPECT_EQ(m->FindChild("udta/abcd[1]", true), nullptr);
  // Measured after the refused creation with index 1, so only the growth from the call below
  // counts.
  const uint64_t before = m->GetSize();
  // Missing steps are created as empty containers: abcd and efgh add 8 bytes each, and the moov
  // grows by 16. A second lookup finds the same atom.
  MP4_Atom* made = m->FindChild("udta/abcd/efgh", true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(m->FindChild("udta/abcd/efgh"), made);
  EXPECT_EQ(m->GetSize(), before + 16);
}

TEST(MP4Atom, ChildrenAndSizes) {
  OneAtom outer(Box("udta", Box("minf", Cat({Box("free", {}), Box("skip", Bytes(4))}))));
  auto* udta = outer.As<MP4_ContainerAtom>();
  ASSERT_NE(udta, nullptr);
  auto* inner = dynamic_cast<MP4_ContainerAtom*>(udta->GetChild(MP4_FourCC("minf")));
  ASSERT_NE(inner, nullptr);
  // free (8) and skip (8 + 4) make minf 28 and udta 36. A child's size change reaches its
  // grandparent.
  EXPECT_EQ(udta->GetSize(), 36u);

  auto* first = new MP4_ContainerAtom(MP4_FourCC("frst"));
  // Position 0 puts the new child first. Its 8 empty bytes raise udta to 44.
  EXPECT_EQ(inner->AddChild(first, 0), MP4_SUCCESS);
  EXPECT_EQ(inner->GetChildren().FirstItem(), first);
  EXPECT_EQ(udta->GetSize(), 44u);
  auto* mid = new MP4_ContainerAtom(MP4_FourCC("midl"));
  // Position 2 lies within the three children now present. Position 9 lies beyond them and is
  // refused.
  EXPECT_EQ(inner->AddChild(mid, 2), MP4_SUCCESS);
  EXPECT_EQ(inner->GetChild(MP4_FourCC("midl")), mid);
  auto* stray = new MP4_ContainerAtom(MP4_FourCC("stry"));
  EXPECT_EQ(inner->AddChild(stray, 9), MP4_ERROR_OUT_OF_RANGE);
  // An atom that already has a parent cannot be added again.
  EXPECT_EQ(inner->AddChild(mid), MP4_ERROR_INVALID_PARAMETERS);  // has a parent
  // udta is not mid's direct parent, so it cannot remove it. Detach goes through the actual
  // parent.
  EXPECT_EQ(udta->RemoveChild(mid), MP4_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(mid->Detach(), MP4_SUCCESS);
  EXPECT_EQ(mid->GetParent(), nullptr);
  EXPECT_EQ(inner->DeleteChild(MP4_FourCC("frst")), MP4_SUCCESS);
  // Deleting by type finds nothing the second time, because the first call already removed frst.
  EXPECT_EQ(inner->DeleteChild(MP4_FourCC("frst")), MP4_FAILURE);
  EXPECT_EQ(udta->GetSize(), 36u);
  // What is written is what the sizes say.
  EXPECT_EQ(Written(*udta), outer.bytes);
  // mid was detached and stray was never added, so both still belong to the test and are freed
  // here.
  delete mid;
  delete stray;
}

// ---------------------------------------------------------------------------
// Leaf atoms

TEST(MP4LeafAtoms, FieldsAndEdgeCases) {
  // Version 1 mdhd: 64-bit creation and modification times, a 32-bit time scale, and a 64-bit
  // duration that does not fit in 32 bits.
  Bytes mdhd1;
  Put64(mdhd1, 1);
  Put64(mdhd1, 2);
  Put32(mdhd1, 48000);
  Put64(mdhd1, 0x100000000ull);
  // Packed language code, read back as "und" below.
  Put16(mdhd1, 0x55C4);
  Put16(mdhd1, 0);
  OneAtom v1(FullBox("mdhd", 1, 0, mdhd1));
  ASSERT_NE(v1.As<MP4_MdhdAtom>(), nullptr);
  EXPECT_EQ(v1.As<MP4_MdhdAtom>()->GetTimeScale(), 48000u);
  EXPECT_EQ(v1.As<MP4_MdhdAtom>()->GetDuration(), 0x100000000ull);
  EXPECT_STREQ(v1.As<MP4_MdhdAtom>()->GetLanguage(), "und");
  // Version 0 with time scale 600 and duration 1200, and a language field of zero, which gives an
  // empty language. 1200 / 600 is 2 seconds, so GetDurationMs returns 2000.
  OneAtom nolang(FullBox("mdhd", 0, 0, Cat({U32s({0, 0, 600, 1200}), Bytes(4)})));
  EXPECT_STREQ(nolang.As<MP4_MdhdAtom>()->GetLanguage(), "");
  EXPECT_EQ(nolang.As<MP4_MdhdAtom>()->GetDurationMs(), 2000u);

  // A count larger than the atom keeps the entries that fit.
  OneAtom stco(Table("stco", 10, {100, 200}));
  // Only the two entries present are kept. Chunk numbers count from 1, so chunk 2 is at 200, and
  // both 0 and 3 are out of range.
  ASSERT_NE(stco.As<MP4_StcoAtom>(), nullptr);
  EXPECT_EQ(stco.As<MP4_StcoAtom>()->GetChunkCount(), 2u);
  MP4_UI64 offset = 0;
  EXPECT_EQ(stco.As<MP4_StcoAtom>()->GetChunkOffset(2, offset), MP4_SUCCESS);
  EXPECT_EQ(offset, 200u);
  EXPECT_EQ(stco.As<MP4_StcoAtom>()->GetChunkOffset(3, offset), MP4_ERROR_OUT_OF_RANGE);
  EXPECT_EQ(stco.As<MP4_StcoAtom>()->GetChunkOffset(0, offset), MP4_ERROR_OUT_OF_RANGE);
  // An stco with no count field at all holds no chunks.
  OneAtom tiny(FullBox("stco", 0, 0, {}));
  EXPECT_EQ(tiny.As<MP4_StcoAtom>()->GetChunkCount(), 0u);
  // co64 keeps all 64 bits.
  Bytes co64;
  // One 64-bit chunk offset that needs more than 32 bits.
  Put32(co64, 1);
  Put64(co64, 0x123456789ull);
  OneAtom big(FullBox("co64", 0, 0, co64));
  EXPECT_EQ(big.As<MP4_Co64Atom>()->GetChunkOffset(1, offset), MP4_SUCCESS);
  EXPECT_EQ(offset, 0x123456789ull);

  // Pre-defined word, handler type, 12 reserved bytes and no name: the name is empty.
  OneAtom hdlr32(FullBox("hdlr", 0, 0, Cat({Bytes(4), U32s({MP4_FourCC("vide")}), Bytes(12)})));
  EXPECT_EQ(hdlr32.As<MP4_HdlrAtom>()->GetHandlerType(), MP4_FourCC("vide"));
  EXPECT_EQ(hdlr32.As<MP4_HdlrAtom>()->GetHandlerName(), "");
  // A length byte (5) followed by the name is read as a counted name, and the count is not part of
  // the result.
  Bytes pascal = Cat({Bytes(4), U32s({MP4_FourCC("soun")}), Bytes(12), Bytes{5}});
  PutText(pascal, "Sound");
  OneAtom hdlr_mov(FullBox("hdlr", 0, 0, pascal));
  EXPECT_EQ(hdlr_mov.As<MP4_HdlrAtom>()->GetHandlerName(), "Sound");

  // With no payload the location is empty. With payload, it ends at the first zero byte, so
  // "ab\0c" gives "ab".
  OneAtom url12(FullBox("url ", 0, 0, {}));
  EXPECT_EQ(url12.As<MP4_UrlAtom>()->GetLocation(), "");
  OneAtom url(FullBox("url ", 0, 0, Bytes{'a', 'b', 0, 'c'}));
  EXPECT_EQ(url.As<MP4_UrlAtom>()->GetLocation(), "ab");

  // Scheme type and version followed by a URI. The URI is read only when flag 1 is set, so the
  // same payload gives an empty URI when flags are 0.
  Bytes schm = U32s({MP4_FourCC("iAEC"), 1});
  PutText(schm, "http://x");
  OneAtom no_uri(FullBox("schm", 0, 0, schm));
  EXPECT_EQ(no_uri.As<MP4_SchmAtom>()->GetSchemeUri(), "");
  OneAtom with_uri(FullBox("schm", 0, 1, schm));
  EXPECT_EQ(with_uri.As<MP4_SchmAtom>()->GetSchemeUri(), "http://x");

  // Version 1 chpl: four bytes, then a one-byte chapter count of 2. Each chapter is a 64-bit
  // start, a length byte and the name.
  Bytes chpl = {0, 0, 0, 0, 2};
  Put64(chpl, 0);
  PutBytes(chpl, {3, 'O', 'n', 'e'});
  Put64(chpl, 5000000);
  // The second name claims 9 bytes but only 2 follow, so only the first chapter is kept.
  PutBytes(chpl, {9, 'T', 'w'});  // cut short
  OneAtom chapters(FullBox("chpl", 1, 0, chpl));
  const auto& list = chapters.As<MP4_ChplAtom>()->GetChapters();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "One");

  // Atoms shorter than their fields read zeros, not the next atom.
  OneAtom short_tkhd(Cat({FullBox("tkhd", 0, 0, U32s({0, 0})), Box("free", U32s({77, 77, 77}))}));
  // The tkhd payload is 8 bytes long. A track id read past it must come out 0, not 77 from the
  // free atom next to it.
  EXPECT_EQ(short_tkhd.As<MP4_TkhdAtom>()->GetTrackId(), 0u);
}

TEST(MP4LeafAtoms, WriteBackGivesTheSameBytes) {
  Bytes mvhd0 = U32s({1, 2, 600, 1200, 0x00010000});
  PutBytes(mvhd0, {1, 0});
  mvhd0.resize(mvhd0.size() + 10, 0);
  // Rate 1.0 in 16.16, volume 1.0 in 8.8, ten reserved bytes, then the nine matrix words of the
  // identity with the last in 2.30 form, 24 pre-defined bytes, and next track id 3.
  PutBytes(mvhd0, U32s({0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000}));
  mvhd0.resize(mvhd0.size() + 24, 0);
  Put32(mvhd0, 3);
  // Track id 7 and duration 500. The matrix carries a translation of 5 and 7 in 16.16, followed by
  // width 176 and height 144, also in 16.16.
  Bytes tkhd0 = U32s({1, 2, 7, 0, 500});
  tkhd0.resize(tkhd0.size() + 16, 0);
  PutBytes(tkhd0, U32s({0x00010000, 0, 0, 0, 0x00010000, 0, 0x00050000, 0x00070000, 0x40000000}));
  PutBytes(tkhd0, U32s({176 << 16, 144 << 16}));
  Bytes hdlr = Cat({Bytes(4), U32s({MP4_FourCC("vide")}), Bytes(12)});
  PutText(hdlr, "VideoHandler");
  hdlr.push_back(0);
  // Sample size 4 for all 3 samples, so no size table follows.
  Bytes stsz_const = U32s({4, 3});
  Bytes iSFM = {0x81, 0, 8};
  // One data reference: a url atom with flag 1 and no location.
  Bytes dref = U32s({1});
  PutBytes(dref, FullBox("url ", 0, 1, {}));
  const Bytes atoms[] = {
      FullBox("mvhd", 0, 0, mvhd0),
      FullBox("tkhd", 0, 1, tkhd0),
      FullBox("mdhd", 0, 0, Cat({U32s({1, 2, 600, 1200}), Bytes{0x55, 0xC4, 0, 0}})),
      FullBox("hdlr", 0, 0, hdlr),
      FullBox("vmhd", 0, 1, Bytes(8)),
      FullBox("smhd", 0, 0, Bytes(4)),
      FullBox("dref", 0, 0, dref),
      Table("stco", 2, {100, 200}),
      Table("stts", 2, {3, 1000, 2, 500}),
      Table("ctts", 2, {1, 0, 2, 0xFFFFFE00}),
      Table("stss", 3, {1, 13, 25}),
      Table("stsc", 2, {1, 4, 1, 3, 2, 1}),
      Table("stsz", 0, {3, 10, 20, 30}),
      FullBox("stsz", 0, 0, stsz_const),
      Box("ftyp", U32s({MP4_FourCC("isom"), 512, MP4_FourCC("isom"), MP4_FourCC("mp41")})),
      Box("frma", U32s({MP4_FourCC("mp4a")})),
      FullBox("schm", 0, 0, U32s({MP4_FourCC("iAEC"), 1})),
      FullBox("iKMS", 0, 0, Bytes{'k', 'm', 's'}),
      FullBox("iSFM", 0, 0, iSFM),
      Box("sdp ", Bytes{'v', '=', '0'}),
      Box("tims", U32s({90000})),
      Box("hint", U32s({1, 2})),
      FullBox("hmhd", 0, 0, Cat({Bytes{0, 100, 0, 50}, U32s({8000, 4000, 0})})),
      FullBox("esds", 0, 0, EsDescriptor(0x40, 5, {0x12, 0x10})),
  };
  // Every atom must be read into its own class, never MP4_UnknownAtom. Writing it back must give
  // exactly the input bytes, including the constant-size stsz, the negative ctts offset and the
  // counted and zero-ended strings.
  for (const Bytes& bytes : atoms) {
    OneAtom a(bytes);
    ASSERT_NE(a.atom, nullptr);
    SCOPED_TRACE(FourCharsToString(a.atom->GetType()));
    EXPECT_EQ(dynamic_cast<MP4_UnknownAtom*>(a.atom), nullptr);
    EXPECT_EQ(Written(*a.atom), bytes);
  }
  // Kept as bytes, not written.
  for (const char* type : {"avcC", "ftab", "cmvd", "dcom", "data"}) {
    // Eight nonzero payload bytes, so the atoms are not empty. WriteFields still returns
    // MP4_FAILURE for these types.
    OneAtom a(Box(type, Bytes(8, 1)));
    ASSERT_NE(a.atom, nullptr);
    EXPECT_EQ(a.atom->WriteFields(*a.stream), MP4_FAILURE) << type;
  }
}

// ---------------------------------------------------------------------------
// Table atoms and their lookups

TEST(MP4TableAtoms, Lookups) {
  OneAtom stts_atom(Table("stts", 2, {3, 1000, 2, 500}));
  auto* stts = stts_atom.As<MP4_SttsAtom>();
  ASSERT_NE(stts, nullptr);
  struct Dts {
    uint32_t sample;
    MP4_Result result;
    uint64_t dts, duration;
  };
  // Sample numbers count from 1. Entries give samples 1–3 a duration of 1000 and samples 4–5 a
  // duration of 500, so sample 4 starts at 3000 and sample 5 at 3500. Sample 0 and sample 6 fail.
  for (const Dts& d : {Dts{1, 0, 0, 1000}, Dts{3, 0, 2000, 1000}, Dts{4, 0, 3000, 500}, Dts{5, 0, 3500, 500},
                       Dts{6, MP4_FAILURE, 0, 0}, Dts{0, MP4_FAILURE, 0, 0}}) {
    // Outputs start at 9, so the checks show that both are set to 0 on failure as well.
    MP4_UI64 dts = 9, duration = 9;
    EXPECT_EQ(stts->GetDts(d.sample, dts, duration), d.result) << d.sample;
    EXPECT_EQ(dts, d.dts) << d.sample;
    EXPECT_EQ(duration, d.duration) << d.sample;
  }
  struct Index {
    uint64_t ts;
    MP4_Result result;
    uint32_t index;
  };
  // The index counts from 0. Time 2999 still falls in the third sample (2000–2999), time 3500
  // opens the fifth, and 4000 is the end of the last sample and fails with the index cleared.
  for (const Index& i : {Index{0, 0, 0}, Index{2999, 0, 2}, Index{3499, 0, 3}, Index{3500, 0, 4},
                         Index{4000, MP4_FAILURE, 0}}) {
    MP4_UI32 index = 9;
    EXPECT_EQ(stts->GetSampleIndexForTimeStamp(i.ts, index), i.result) << i.ts;
    EXPECT_EQ(index, i.index) << i.ts;
  }

  // Chunks 1 and 2 hold 4 samples each and chunks from 3 on hold 2, all with description 1. Sample
  // 1000 lies 992 samples past chunk 2: (992 − 1) / 2 = 495 chunks on gives chunk 498, skip 1.
  OneAtom stsc_atom(Table("stsc", 2, {1, 4, 1, 3, 2, 1}));
  auto* stsc = stsc_atom.As<MP4_StscAtom>();
  struct Chunk {
    uint32_t sample, chunk, skip;
  };
  for (const Chunk& c : {Chunk{1, 1, 0}, Chunk{3, 1, 2}, Chunk{5, 2, 0}, Chunk{9, 3, 0}, Chunk{10, 3, 1},
                         Chunk{13, 5, 0}, Chunk{1000, 498, 1}}) {
    MP4_UI32 chunk = 0, skip = 0, description = 0;
    EXPECT_EQ(stsc->GetChunkForSample(c.sample, chunk, skip, description), MP4_SUCCESS) << c.sample;
    EXPECT_EQ(chunk, c.chunk) << c.sample;
    EXPECT_EQ(skip, c.skip) << c.sample;
    EXPECT_EQ(description, 1u);
  }
  // First chunks that do not rise end the table there.
  OneAtom broken(Table("stsc", 3, {1, 4, 1, 5, 2, 1, 3, 9, 1}));
  // The third entry starts at chunk 3, after one starting at chunk 5, so the table ends with two
  // entries.
  EXPECT_EQ(broken.As<MP4_StscAtom>()->GetEntries().size(), 2u);
  // Zero samples per chunk cannot place any sample, and is reported as an invalid format.
  OneAtom empty_chunks(Table("stsc", 1, {1, 0, 1}));
  MP4_UI32 c = 0, s = 0, d = 0;
  EXPECT_EQ(empty_chunks.As<MP4_StscAtom>()->GetChunkForSample(1, c, s, d), MP4_ERROR_INVALID_FORMAT);

  // Sync sample numbers count from 1. Sample 26 lies past every listed sync sample.
  OneAtom stss_atom(Table("stss", 3, {1, 13, 25}));
  auto* stss = stss_atom.As<MP4_StssAtom>();
  EXPECT_TRUE(stss->IsSampleSync(13));
  EXPECT_FALSE(stss->IsSampleSync(14));
  EXPECT_FALSE(stss->IsSampleSync(26));

  // Sizes 10, 20 and 30, one per sample numbered from 1. A refused lookup also clears the size to
  // 0.
  OneAtom stsz_atom(Table("stsz", 0, {3, 10, 20, 30}));
  auto* stsz = stsz_atom.As<MP4_StszAtom>();
  MP4_Size size = 7;
  EXPECT_EQ(stsz->GetSampleSize(4, size), MP4_ERROR_OUT_OF_RANGE);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(stsz->GetSampleSize(2, size), MP4_SUCCESS);
  EXPECT_EQ(size, 20u);
  MP4_UI64 total = 0;
  // The range these two arguments give adds up to 30. A range that reaches past the third sample
  // is refused.
  EXPECT_EQ(stsz->GetSampleSizes(1, 3, total), MP4_SUCCESS);
  EXPECT_EQ(total, 30u);
  EXPECT_EQ(stsz->GetSampleSizes(1, 4, total), MP4_ERROR_OUT_OF_RANGE);
  // A table count beyond the atom keeps what is there.
  OneAtom short_stsz(Table("stsz", 0, {1000000, 5}));
  // A count of a million with one size present: the table holds one sample.
  EXPECT_EQ(short_stsz.As<MP4_StszAtom>()->GetSampleCount(), 1u);

  // Two samples at offset 100, then three at 0xFFFFFF00, which is −256 once read as signed. Sample
  // 5 is the last of the three, and sample 6 is past the table.
  OneAtom ctts_atom(Table("ctts", 2, {2, 100, 3, 0xFFFFFF00}));
  MP4_UI32 cts = 0;
  EXPECT_EQ(ctts_atom.As<MP4_CttsAtom>()->GetCtsOffset(2, cts), MP4_SUCCESS);
  EXPECT_EQ(cts, 100u);
  EXPECT_EQ(ctts_atom.As<MP4_CttsAtom>()->GetCtsOffset(5, cts), MP4_SUCCESS);
  EXPECT_EQ(static_cast<int32_t>(cts), -256);
  EXPECT_EQ(ctts_atom.As<MP4_CttsAtom>()->GetCtsOffset(6, cts), MP4_FAILURE);
}

// ---------------------------------------------------------------------------
// The sample table

Bytes Stbl(std::initializer_list<Bytes> children) {
  // Concatenates the given children into a plain stbl box, in the order given.
  Bytes p;
  for (const Bytes& c : children) PutBytes(p, c);
  return Box("stbl", p);
}

TEST(MP4SampleTable, CombinesTheAtoms) {
  // Chunks of 2 samples at 1000 and 5000; sizes 10, 20, 30, 40; durations
  // 100; composition offsets 200, -100, 0, 0.
  OneAtom stbl(Stbl({Stsd({SoundEntry("mp4a", 0, 44100, {})}), Table("stts", 1, {4, 100}),
                     Table("ctts", 3, {1, 200, 1, 0xFFFFFF9C, 2, 0}), Table("stsc", 1, {1, 2, 1}),
                     Table("stsz", 0, {4, 10, 20, 30, 40}), Table("stco", 2, {1000, 5000})}));
  // The table combines the atoms, with samples counted from 0. Samples 0 and 1 share chunk 1 at
  // 1000, the second one 10 bytes on at 1010. The composition time is the decode time plus the
  // ctts offset: 100 − 100 = 0 for sample 1.
  MP4_AtomSampleTable table(stbl.As<MP4_ContainerAtom>(), *stbl.stream);
  ASSERT_EQ(table.GetSampleCount(), 4u);
  struct Expect {
    uint64_t offset;
    uint32_t size;
    uint64_t dts;
    int64_t cts;
  };
  const Expect expect[] = {{1000, 10, 0, 200}, {1010, 20, 100, 0}, {5000, 30, 200, 200}, {5030, 40, 300, 300}};
  for (uint32_t i = 0; i < 4; i++) {
    MP4_Sample s;
    ASSERT_EQ(table.GetSample(i, s), MP4_SUCCESS);
    EXPECT_EQ(s.GetOffset(), expect[i].offset) << i;
    EXPECT_EQ(s.GetSize(), expect[i].size) << i;
    EXPECT_EQ(s.GetDts(), expect[i].dts) << i;
    EXPECT_EQ(s.GetCts(), expect[i].cts) << i;
    EXPECT_EQ(s.GetDuration(), 100u);
    // The stsc's description number 1 becomes index 0.
    EXPECT_EQ(s.GetDescriptionIndex(), 0u);
    EXPECT_EQ(s.GetDataStream(), stbl.stream);
  }
  MP4_Sample s;
  EXPECT_EQ(table.GetSample(4, s), MP4_ERROR_OUT_OF_RANGE);
  // The entry has no esds: it gives no description.
  EXPECT_EQ(table.GetSampleDescriptionCount(), 1u);
  // The one entry exists, but without an esds it yields a null description.
  EXPECT_EQ(table.GetSampleDescription(0), nullptr);
}

TEST(MP4SampleTable, CountIsWhatCanBeLocatedAndTimed) {
  struct Case {
    const char* what;
    Bytes stts, stsc, stsz, stco;
    uint32_t count;
  };
  // The count is the smallest that every table supports. The first case is limited by stts (3 of 5
  // sizes), the second by chunks (2 chunks of 2, although stts covers 9). The third states four
  // billion one-byte samples in a single chunk at offset 0, and is limited by the bytes of the
  // stream.
  const Case cases[] = {
      {"decode times of 3", Table("stts", 1, {3, 1}), Table("stsc", 1, {1, 1, 1}), Table("stsz", 0, {5, 1, 1, 1, 1, 1}),
       Table("stco", 5, {0, 1, 2, 3, 4}), 3},
      {"two chunks of 2", Table("stts", 1, {9, 1}), Table("stsc", 1, {1, 2, 1}), Table("stsz", 0, {5, 1, 1, 1, 1, 1}),
       Table("stco", 2, {0, 8}), 4},
      {"one size, more samples than bytes", Table("stts", 1, {0xFFFFFFFF, 1}), Table("stsc", 1, {1, 0xFFFFFFFF, 1}),
       FullBox("stsz", 0, 0, U32s({1, 0xFFFFFFFF})), Table("stco", 1, {0}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneAtom stbl(Stbl({c.stts, c.stsc, c.stsz, c.stco}));
    MP4_AtomSampleTable table(stbl.As<MP4_ContainerAtom>(), *stbl.stream);
    // The last case is bounded by the stream: the bytes of this stbl.
    const uint32_t expect = c.count ? c.count : static_cast<uint32_t>(stbl.bytes.size());
    // For the third case, one-byte samples from offset 0 reach only as far as the stbl's own
    // bytes. So the count equals their number.
    EXPECT_EQ(table.GetSampleCount(), expect);
  }
}

TEST(MP4SampleTable, QuickTimeSoundCorrection) {
  struct Case {
    const char* what;
    std::vector<Bytes> entries;
    uint32_t count, size, delta;
  };
  // A version 1 entry with 1024 samples per packet and 4 bytes per frame.
  const Bytes twos = SoundEntry("twos", 1, 44100, {}, 1024, 4);
  // With such an entry, the 8192 one-byte samples in chunks of 4096 become 8192 / 1024 = 8 packets
  // of 4 bytes and 1024 time units each. Samples per packet of 0 leaves the tables as stated. With
  // two such entries the division happens once, not twice.
  const Case cases[] = {
      {"spp 1024, bpf 4", {twos}, 8, 4, 1024},
      {"spp 0 leaves the tables", {SoundEntry("twos", 1, 44100, {}, 0, 4)}, 8192, 1, 1},
      {"two such entries correct once", {twos, twos}, 8, 4, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stsd_payload;
    // The stsd is built by hand here because the list of entries is a vector, not an initializer
    // list.
    Put32(stsd_payload, c.entries.size());
    for (const Bytes& e : c.entries) PutBytes(stsd_payload, e);
    OneAtom stbl(Stbl({FullBox("stsd", 0, 0, stsd_payload), Table("stts", 1, {8192, 1}),
                       Table("stsc", 1, {1, 4096, 1}), FullBox("stsz", 0, 0, U32s({1, 8192})),
                       Table("stco", 2, {0, 100})}));
    // A large enough "file" behind it.
    MP4_MemoryByteStream* big = nullptr;
    // 64 KiB behind the table. Without it, the byte bound seen in the previous test would cut the
    // count to the size of the small stbl, since the second chunk starts at 100.
    std::vector<uint8_t> room(1 << 16);
    big = new MP4_MemoryByteStream(room.data(), room.size());
    MP4_AtomSampleTable table(stbl.As<MP4_ContainerAtom>(), *big);
    EXPECT_EQ(table.GetSampleCount(), c.count);
    MP4_Sample s;
    // The last sample, counting from 0, shows the corrected size and duration.
    ASSERT_EQ(table.GetSample(c.count - 1, s), MP4_SUCCESS);
    EXPECT_EQ(s.GetSize(), c.size);
    EXPECT_EQ(s.GetDuration(), c.delta);
    big->Release();
  }
}

TEST(MP4SampleTable, GeneratedStblDescribesTheSameSamples) {
  Parsed p(LoadSample("mp4-h264-aac.mp4"));
  ASSERT_NE(p.Movie(), nullptr);
  for (MP4_Track* track : p.Movie()->GetTracks()) {
    MP4_ContainerAtom* made = nullptr;
    // The generated stbl belongs to the caller and is held by the unique_ptr for the rest of the
    // iteration.
    ASSERT_EQ(track->GetSampleTable()->GenerateStblAtom(made), MP4_SUCCESS);
    std::unique_ptr<MP4_ContainerAtom> hold(made);
    // The video entry is H.264 without an esds, which has no description to
    // write; the sound entry is rewritten from its description.
    auto* stsd = dynamic_cast<MP4_StsdAtom*>(made->GetChild(MP4_FourCC("stsd")));
    ASSERT_NE(stsd, nullptr);
    // Audio tracks keep one description. The video track's stsd is written with none.
    EXPECT_EQ(stsd->GetSampleDescriptionCount(), track->GetType() == MP4_Track::TYPE_AUDIO ? 1u : 0u);
    const Bytes written = Written(*made);
    ASSERT_FALSE(written.empty());
    OneAtom again(written);
    // The rewritten table is read over the original file's stream, so its offsets point into the
    // same data. Each sample must then match the track's own sample in offset, size and decode
    // time.
    MP4_AtomSampleTable table(again.As<MP4_ContainerAtom>(), *p.stream);
    ASSERT_EQ(table.GetSampleCount(), track->GetSampleCount());
    for (uint32_t i = 0; i < table.GetSampleCount(); i++) {
      MP4_Sample a, b;
      ASSERT_EQ(track->GetSample(i, a), MP4_SUCCESS);
      ASSERT_EQ(table.GetSample(i, b), MP4_SUCCESS);
      EXPECT_EQ(a.GetOffset(), b.GetOffset());
      EXPECT_EQ(a.GetSize(), b.GetSize());
      EXPECT_EQ(a.GetDts(), b.GetDts());
    }
  }
}

// ---------------------------------------------------------------------------
// Sample entries and descriptions

TEST(MP4SampleEntries, AudioVersions) {
  const Bytes esds = Esds(EsDescriptor(0x40, 5, {0x12, 0x10}));
  // Version 2: rate 44100.0 as a double, structure size 72 plus 4 extra.
  Bytes v2(6, 0);
  // Data reference 1 and version 2, with zero revision and vendor. The twelve bytes after them are
  // the constant fields of the version 2 layout.
  Put16(v2, 1);
  Put16(v2, 2);
  Put16(v2, 0);
  Put32(v2, 0);
  PutBytes(v2, {0, 3, 0, 16, 0xFF, 0xFE, 0, 0, 0, 1, 0, 0});
  // A structure size of 76, four bytes more than the 72 the layout needs.
  Put32(v2, 76);
  double rate = 44100.0;
  uint64_t bits = 0;
  // The double's bit pattern is copied into a 64-bit integer, so that Put64 can write it in the
  // same order as every other field.
  std::memcpy(&bits, &rate, 8);
  Put64(v2, bits);
  // Channel count 6, reported by GetChannelCount below.
  Put32(v2, 6);
  // Twenty bytes of the remaining fixed fields plus the four extra bytes counted in the structure
  // size, then the esds.
  v2.resize(v2.size() + 20 + 4, 0);
  PutBytes(v2, esds);
  Bytes bad_v2 = v2;
  // Byte 31 is the low byte of the structure size (6 reserved + 2 + 2 + 2 + 4 + 12 = 28, and the
  // size spans 28–31). This turns 76 into 60.
  bad_v2[31] = 60;  // structure size below 72
  Bytes v3 = SoundEntry("mp4a", 0, 8000, {});
  // Byte 17 is the low byte of the version field, 8 header bytes plus 8 entry bytes in. It becomes
  // version 3.
  v3[17] = 3;

  // Seven entries in this order: mp4a with esds inside wave/frma, version 1, version 2, broken
  // version 2, version 3, samr with damr, and ima4. The broken two are left out of the list, which
  // moves samr to index 3 and ima4 to index 4.
  OneAtom stsd(Stsd({SoundEntry("mp4a", 0, 48000, Box("wave", Cat({Box("frma", U32s({MP4_FourCC("mp4a")})), esds}))),
                     SoundEntry("mp4a", 1, 44100, esds, 1024, 8), Box("mp4a", v2), Box("mp4a", bad_v2),
                     v3, SoundEntry("samr", 0, 8000, Box("damr", Bytes(9))), SoundEntry("ima4", 0, 8000, {})}));
  auto* s = stsd.As<MP4_StsdAtom>();
  ASSERT_NE(s, nullptr);
  // The two broken entries are passed over.
  ASSERT_EQ(s->GetSampleDescriptionCount(), 5u);

  // The esds is found inside wave as well, and the description takes its rate of 48000 from the
  // entry.
  auto* wave = dynamic_cast<MP4_MpegAudioSampleDescription*>(s->GetSampleDescription(0));
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->GetSampleRate(), 48000u);
  EXPECT_EQ(wave->GetObjectTypeId(), 0x40);
  EXPECT_EQ(wave->GetStreamType(), 5);
  EXPECT_EQ(wave->GetAvgBitrate(), 96000u);
  ASSERT_NE(wave->GetDecoderInfo(), nullptr);
  EXPECT_EQ(wave->GetDecoderInfo()->GetDataSize(), 2u);

  auto* v1 = dynamic_cast<MP4_AudioSampleEntry*>(s->GetSampleEntry(1));
  ASSERT_NE(v1, nullptr);
  EXPECT_EQ(v1->GetSamplesPerPacket(), 1024u);
  EXPECT_EQ(v1->GetBytesPerFrame(), 8u);
  // 28 version 0 bytes plus 16 for the version 1 words.
  EXPECT_EQ(v1->GetFieldsSize(), 44u);
  // The esds is read after the 44 bytes of fields, not after the 28 of version 0.
  EXPECT_NE(s->GetSampleDescription(1), nullptr);  // its esds follows the 16 bytes

  auto* e2 = dynamic_cast<MP4_AudioSampleEntry*>(s->GetSampleEntry(2));
  ASSERT_NE(e2, nullptr);
  EXPECT_EQ(e2->GetSampleRateFixed(), 44100u << 16);
  EXPECT_EQ(e2->GetSampleRate(), 44100u);
  EXPECT_EQ(e2->GetSampleSize(), 0u);
  EXPECT_EQ(e2->GetChannelCount(), 6u);
  EXPECT_NE(s->GetSampleDescription(2), nullptr);

  // No esds: no description.
  EXPECT_EQ(s->GetSampleEntry(3)->GetType(), MP4_FourCC("samr"));
  EXPECT_EQ(s->GetSampleDescription(3), nullptr);
  EXPECT_EQ(s->GetSampleDescription(5), nullptr);

  // Version 0 states no packet layout: IMA4 has its own (64 samples in 34
  // bytes a channel), AMR none.
  auto* ima4 = dynamic_cast<MP4_AudioSampleEntry*>(s->GetSampleEntry(4));
  ASSERT_NE(ima4, nullptr);
  // 34 bytes per channel times 2 channels gives the 68 bytes per frame.
  EXPECT_EQ(ima4->GetSamplesPerPacket(), 64u);
  EXPECT_EQ(ima4->GetBytesPerFrame(), 68u);
  EXPECT_EQ(dynamic_cast<MP4_AudioSampleEntry*>(s->GetSampleEntry(3))->GetSamplesPerPacket(), 0u);
}

TEST(MP4SampleEntries, VisualTextAndHint) {
  // A tx3g entry: data reference 1, display flags 0x800, horizontal justification 1 and vertical
  // 0xFF (−1 as signed), an RGBA background, and a text box of top 10, left 20, bottom 100, right
  // 200.
  Bytes tx3g(6, 0);
  Put16(tx3g, 1);
  PutBytes(tx3g, U32s({0x800}));
  PutBytes(tx3g, {1, 0xFF});
  PutBytes(tx3g, U32s({0x10203040}));
  PutBytes(tx3g, {0, 10, 0, 20, 0, 100, 0, 200});
  // Default style: characters 0 to 0, font id 2, face flags 1, size 18, then a colour of all ones.
  PutBytes(tx3g, {0, 0, 0, 0, 0, 2, 1, 18});
  Put32(tx3g, 0xFFFFFFFF);
  // Two fonts, id 1 "Serif" and id 2 "Mono", each with a length byte before its name.
  Bytes ftab = {0, 2, 0, 1, 5, 'S', 'e', 'r', 'i', 'f', 0, 2, 4, 'M', 'o', 'n', 'o'};
  PutBytes(tx3g, Box("ftab", ftab));
  Bytes rtp(6, 0);
  Put16(rtp, 1);
  PutBytes(rtp, {0, 1, 0, 1});
  // Hint entry: versions 1 and 1, then a maximum packet size of 1450.
  Put32(rtp, 1450);

  // The last entry has only 2 bytes after its header, fewer than the visual fields. It still
  // counts as one of six entries.
  OneAtom stsd(Stsd({VisualEntry("avc1", 176, 144, "Lavc", Box("avcC", Bytes(20, 1))),
                     VisualEntry("mp4v", 320, 240, "abcde", Esds(EsDescriptor(0x20, 4, {0, 0, 1, 0xB0}))),
                     VisualEntry("cvid", 8, 8, "", {}, 32), Box("tx3g", tx3g), Box("rtp ", rtp),
                     Box("mp4v", Bytes(10))}));
  auto* s = stsd.As<MP4_StsdAtom>();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->GetSampleDescriptionCount(), 6u);

  auto* avc1 = dynamic_cast<MP4_Avc1SampleEntry*>(s->GetSampleEntry(0));
  ASSERT_NE(avc1, nullptr);
  EXPECT_EQ(avc1->GetWidth(), 176);
  EXPECT_EQ(avc1->GetCompressorName(), "Lavc");
  EXPECT_NE(dynamic_cast<MP4_AvcCAtom*>(avc1->GetChild(MP4_FourCC("avcC"))), nullptr);
  EXPECT_EQ(s->GetSampleDescription(0), nullptr);  // no esds

  auto* mp4v = dynamic_cast<MP4_MpegVideoSampleDescription*>(s->GetSampleDescription(1));
  ASSERT_NE(mp4v, nullptr);
  EXPECT_EQ(mp4v->GetWidth(), 320);
  EXPECT_EQ(mp4v->GetHeight(), 240);
  EXPECT_EQ(mp4v->GetCompressorName(), "abcde");
  EXPECT_EQ(mp4v->GetObjectTypeId(), 0x20);

  // A stated name length of 32 with no text behind it gives an empty compressor name.
  EXPECT_EQ(dynamic_cast<MP4_VisualSampleEntry*>(s->GetSampleEntry(2))->GetCompressorName(), "");

  auto* text = dynamic_cast<MP4_Tx3gSampleEntry*>(s->GetSampleEntry(3));
  ASSERT_NE(text, nullptr);
  const auto& d = text->GetDescription();
  EXPECT_EQ(d.display_flags, 0x800u);
  EXPECT_EQ(static_cast<int8_t>(d.vertical_justification), -1);
  EXPECT_EQ(d.background_color_rgba, 0x10203040u);
  EXPECT_EQ(d.text_box.right, 200);
  EXPECT_EQ(d.style.font_id, 2);
  EXPECT_EQ(d.style.font_size, 18);
  std::string font;
  // Fonts are looked up by id: id 2 is found, id 3 is not.
  EXPECT_TRUE(text->GetFontNameById(2, font));
  EXPECT_EQ(font, "Mono");
  EXPECT_FALSE(text->GetFontNameById(3, font));
  // Text and hint entries with no esds are given an unknown description that keeps a pointer back
  // to the entry, rather than none.
  auto* unknown = dynamic_cast<MP4_UnknownSampleDescription*>(s->GetSampleDescription(3));
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->GetSampleEntry(), text);
  EXPECT_NE(dynamic_cast<MP4_UnknownSampleDescription*>(s->GetSampleDescription(4)), nullptr);
  // An entry shorter than its fields has no children and no description.
  EXPECT_EQ(s->GetSampleDescription(5), nullptr);
}

TEST(MP4SampleEntries, EncryptedEntriesWrapTheOriginal) {
  const Bytes esds = Esds(EsDescriptor(0x40, 5, {0x12, 0x10}));
  Bytes schm = U32s({MP4_FourCC("iAEC"), 1});
  PutText(schm, "uri");
  // schi holds two children, iKMS and iSFM, which the description exposes as scheme information.
  const Bytes schi = Box("schi", Cat({FullBox("iKMS", 0, 0, Bytes{'k'}), FullBox("iSFM", 0, 0, Bytes{0x80, 0, 8})}));
  // The full protection box: original format, scheme with flag 1 so its URI "uri" is read, and the
  // scheme information.
  const Bytes sinf = Box("sinf", Cat({Box("frma", U32s({MP4_FourCC("mp4a")})), FullBox("schm", 0, 1, schm), schi}));
  // Protection with no schm, which yields no description.
  const Bytes no_schm = Box("sinf", Box("frma", U32s({MP4_FourCC("mp4a")})));
  // Three protected entries: complete audio, audio without schm, and video whose sinf holds only
  // an schm.
  OneAtom stsd(Stsd({SoundEntry("enca", 0, 44100, Cat({esds, sinf})), SoundEntry("enca", 0, 44100, Cat({esds, no_schm})),
                     VisualEntry("encv", 16, 16, "", Cat({Esds(EsDescriptor(0x20, 4, {})),
                                                          Box("sinf", FullBox("schm", 0, 0, schm))}))}));
  auto* s = stsd.As<MP4_StsdAtom>();
  ASSERT_NE(s, nullptr);
  auto* isma = dynamic_cast<MP4_IsmaCrypSampleDescription*>(s->GetSampleDescription(0));
  ASSERT_NE(isma, nullptr);
  // The protected description wraps the description of the unprotected entry, here an MPEG audio
  // one.
  EXPECT_EQ(isma->GetType(), MP4_SampleDescription::TYPE_ISMACRYP);
  EXPECT_EQ(isma->GetOriginalFormat(), MP4_FourCC("mp4a"));
  EXPECT_EQ(isma->GetSchemeType(), MP4_FourCC("iAEC"));
  EXPECT_EQ(isma->GetSchemeVersion(), 1u);
  EXPECT_EQ(isma->GetSchemeUri(), "uri");
  EXPECT_NE(dynamic_cast<const MP4_MpegAudioSampleDescription*>(isma->GetOriginalSampleDescription()), nullptr);
  EXPECT_EQ(isma->GetSchemeInfo().GetChildren().ItemCount(), 2u);
  EXPECT_NE(dynamic_cast<MP4_IkmsAtom*>(isma->GetSchemeInfo().GetChild(MP4_FourCC("iKMS"))), nullptr);
  EXPECT_EQ(s->GetSampleDescription(1), nullptr);
  auto* video = dynamic_cast<MP4_IsmaCrypSampleDescription*>(s->GetSampleDescription(2));
  ASSERT_NE(video, nullptr);
  // With no frma, the video entry's original format comes out as mp4v.
  EXPECT_EQ(video->GetOriginalFormat(), MP4_FourCC("mp4v"));  // no frma
}

TEST(MP4SampleDescriptions, TurnBackIntoEntries) {
  MP4_DataBuffer dsi;
  const uint8_t asc[2] = {0x11, 0x90};
  dsi.SetData(asc, 2);
  // The constructor arguments include rate 48000 and 2 channels, a pointer to the decoder
  // information, and a 96000 average bitrate, which are all checked after the round trip.
  MP4_MpegAudioSampleDescription audio(0x40, 48000, 16, 2, &dsi, 0, 128000, 96000);
  MP4_MpegAudioSampleDescription bare(0x6B, 44100, 16, 2, nullptr, 0, 0, 0);
  MP4_MpegVideoSampleDescription video(0x20, 352, 288, 24, "enc", &dsi, 0, 0, 500000);
  // The system description takes the stream type (0x20) before the object type (0xE0), as the
  // checks at the end show.
  MP4_MpegSystemSampleDescription system(0x20, 0xE0, &dsi, 0, 0, 0);
  // ToAtom hands back a new atom owned by the caller, here held by unique_ptr.
  std::unique_ptr<MP4_Atom> entries[] = {std::unique_ptr<MP4_Atom>(audio.ToAtom()),
                                         std::unique_ptr<MP4_Atom>(bare.ToAtom()),
                                         std::unique_ptr<MP4_Atom>(video.ToAtom()),
                                         std::unique_ptr<MP4_Atom>(system.ToAtom())};
  // Each entry is written and placed after a count of 4. Reading the stsd back must give the same
  // four descriptions.
  Bytes payload;
  Put32(payload, 4);
  for (auto& e : entries) {
    ASSERT_NE(e, nullptr);
    PutBytes(payload, Written(*e));
  }
  OneAtom stsd(FullBox("stsd", 0, 0, payload));
  auto* s = stsd.As<MP4_StsdAtom>();
  ASSERT_EQ(s->GetSampleDescriptionCount(), 4u);
  auto* a = dynamic_cast<MP4_MpegAudioSampleDescription*>(s->GetSampleDescription(0));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetSampleRate(), 48000u);
  EXPECT_EQ(a->GetChannelCount(), 2);
  EXPECT_EQ(a->GetAvgBitrate(), 96000u);
  ASSERT_NE(a->GetDecoderInfo(), nullptr);
  EXPECT_EQ(std::memcmp(a->GetDecoderInfo()->GetData(), asc, 2), 0);
  auto* b = dynamic_cast<MP4_MpegAudioSampleDescription*>(s->GetSampleDescription(1));
  ASSERT_NE(b, nullptr);
  // No decoder information was given, so none is written and none comes back.
  EXPECT_EQ(b->GetDecoderInfo(), nullptr);  // none written, none read
  EXPECT_EQ(b->GetObjectTypeId(), 0x6B);
  auto* v = dynamic_cast<MP4_MpegVideoSampleDescription*>(s->GetSampleDescription(2));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetWidth(), 352);
  EXPECT_EQ(v->GetCompressorName(), "enc");
  auto* sys = dynamic_cast<MP4_MpegSystemSampleDescription*>(s->GetSampleDescription(3));
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->GetObjectTypeId(), 0xE0);
  EXPECT_EQ(sys->GetStreamType(), 0x20);
}

// ---------------------------------------------------------------------------
// Descriptors

TEST(MP4Descriptors, Reading) {
  // Header is the tag byte plus the length bytes, and payload is the declared length.
  struct Case {
    const char* what;
    Bytes bytes;
    MP4_Result result;
    uint8_t tag;
    uint32_t header, payload;
  };
  // Length bytes carry 7 bits each, with the high bit meaning "more". At most four are read, so 80
  // 80 80 05 is a 5-byte header with payload 5. When the fourth byte still has the high bit set
  // (0x81), reading stops with length 1, and the next byte counts as payload.
  const Case cases[] = {
      {"four length bytes", {0x40, 0x80, 0x80, 0x80, 0x05, 1, 2, 3, 4, 5}, 0, 0x40, 5, 5},
      {"a fifth length byte is payload", {0x40, 0x80, 0x80, 0x80, 0x81, 0x01, 2}, 0, 0x40, 5, 1},
      {"payload past the stream", {5, 10, 1, 2}, MP4_ERROR_INVALID_FORMAT, 0, 0, 0},
      {"SL configuration of 2 bytes", {6, 2, 2, 2}, MP4_ERROR_INVALID_FORMAT, 0, 0, 0},
      {"SL configuration", {6, 1, 9}, 0, 6, 2, 1},
      {"nothing", {}, MP4_ERROR_EOS, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* s = new MP4_MemoryByteStream(c.bytes.data(), c.bytes.size());
    MP4_Descriptor* d = nullptr;
    // On success the stream sits just past the descriptor. On failure no descriptor is handed
    // back.
    EXPECT_EQ(MP4_DescriptorFactory::CreateDescriptorFromStream(*s, d), c.result);
    if (c.result == 0) {
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->GetTag(), c.tag);
      EXPECT_EQ(d->GetHeaderSize(), c.header);
      EXPECT_EQ(d->GetPayloadSize(), c.payload);
      MP4_Position pos = 0;
      s->Tell(pos);
      EXPECT_EQ(pos, c.header + c.payload);
    } else {
      EXPECT_EQ(d, nullptr);
    }
    // The descriptor belongs to the caller. Deleting null after a failure does nothing.
    delete d;
    s->Release();
  }
}

TEST(MP4Descriptors, EsDescriptorFlagsConfigAndInspection) {
  // OCR flag (0x20): an OCR id after the ES id, no URL.
  Bytes ocr = {3, 5, 0, 7, 0x20, 0x12, 0x34};
  // Tag 3 with length 5: ES id 7, flag 0x20, then the OCR id 0x1234. No configuration follows, so
  // the decoder configuration is null.
  OneAtom with_ocr(Esds(ocr));
  const MP4_EsDescriptor* es = with_ocr.As<MP4_EsdsAtom>()->GetEsDescriptor();
  ASSERT_NE(es, nullptr);
  EXPECT_EQ(es->GetEsId(), 7);
  EXPECT_EQ(es->GetOcrEsId(), 0x1234);
  EXPECT_EQ(es->GetUrl(), "");
  EXPECT_EQ(es->GetDecoderConfigDescriptor(), nullptr);
  // URL flag (0x40) with a stream dependence (0x80).
  Bytes url = {3, 10, 0, 1, 0xC0, 0, 9, 3, 'a', 'b', 'c', 0};
  // Flags 0xC0: the dependence id 9 comes first, then the counted URL "abc".
  OneAtom with_url(Esds(url));
  es = with_url.As<MP4_EsdsAtom>()->GetEsDescriptor();
  ASSERT_NE(es, nullptr);
  EXPECT_EQ(es->GetDependsOn(), 9);
  EXPECT_EQ(es->GetUrl(), "abc");
  // An esds whose descriptor is not an ES descriptor holds none.
  OneAtom not_es(Esds({4, 2, 0, 0}));
  // A tag 4 descriptor in place of the ES descriptor: GetEsDescriptor returns null.
  EXPECT_EQ(not_es.As<MP4_EsdsAtom>()->GetEsDescriptor(), nullptr);
  // An audio entry over an ES descriptor without configuration: none.
  OneAtom stsd(Stsd({SoundEntry("mp4a", 0, 44100, Esds(ocr))}));
  // Without a decoder configuration the audio entry has nothing to describe, and gives no
  // description.
  EXPECT_EQ(stsd.As<MP4_StsdAtom>()->GetSampleDescription(0), nullptr);

  OneAtom full(Esds(EsDescriptor(0x40, 5, {0x12, 0x10})));
  MP4_TextInspector inspector;
  // The inspector text shows each descriptor with its header and payload sizes. Object type 0x40
  // is printed as decimal 64, the decoder information as hex bytes, and the SL configuration under
  // its tag number.
  full.atom->Inspect(inspector);
  const std::string& text = inspector.Text();
  EXPECT_NE(text.find("#[ES] size=2+"), std::string::npos) << text;
  EXPECT_NE(text.find("#[DecoderConfig]"), std::string::npos);
  EXPECT_NE(text.find("object_type = 64"), std::string::npos);
  EXPECT_NE(text.find("#[DecoderSpecificInfo] size=2+2"), std::string::npos);
  EXPECT_NE(text.find("12 10 "), std::string::npos);
  EXPECT_NE(text.find("#[06] size=2+1"), std::string::npos);
}

TEST(MP4Descriptors, DeepNestingAndLongPayloadsAreBounded) {
  // The innermost descriptor: tag 0x20 with length 0.
  Bytes d = {0x20, 0};
  // Each round wraps the current descriptor in an ES descriptor (id 1, no flags) with a four-byte
  // length. At the first round, n = 3 + 2 = 5 is written as 80 80 80 05.
  for (int i = 0; i < 300; i++) {
    Bytes es = {0, 1, 0};
    PutBytes(es, d);
    const size_t n = es.size();
    d = {3, static_cast<uint8_t>(0x80 | ((n >> 21) & 0x7F)), static_cast<uint8_t>(0x80 | ((n >> 14) & 0x7F)),
         static_cast<uint8_t>(0x80 | ((n >> 7) & 0x7F)), static_cast<uint8_t>(n & 0x7F)};
    PutBytes(d, es);
  }
  OneAtom deep(Esds(d));
  // Three hundred levels still give an ES descriptor. The nesting is cut rather than refused.
  EXPECT_NE(deep.As<MP4_EsdsAtom>()->GetEsDescriptor(), nullptr);
  // A decoder-specific payload claiming more than the esds holds.
  Bytes big = {3, 8, 0, 1, 0, 5, 0x8F, 0xFF, 0xFF, 0x7F};
  // Tag 5 directly after the ES fields claims 8F FF FF 7F = 33554431 bytes inside an 8-byte ES
  // payload. The ES descriptor remains, with no decoder configuration.
  OneAtom too_long(Esds(big));
  const MP4_EsDescriptor* es = too_long.As<MP4_EsdsAtom>()->GetEsDescriptor();
  ASSERT_NE(es, nullptr);
  EXPECT_EQ(es->GetDecoderConfigDescriptor(), nullptr);
  // An ES descriptor claiming more than the esds holds is none.
  OneAtom es_too_long(Esds({3, 0x80, 0x80, 0x80, 40, 0, 1, 0}));
  // Four length bytes declare 40 bytes, but only 3 follow.
  EXPECT_EQ(es_too_long.As<MP4_EsdsAtom>()->GetEsDescriptor(), nullptr);
}

// ---------------------------------------------------------------------------
// Compressed movie headers

Bytes Compress(const Bytes& in) {
  // compressBound gives the largest size the output can reach. The buffer is cut to the actual
  // size after compressing at level 9.
  uLongf size = compressBound(in.size());
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, in.data(), in.size(), 9), Z_OK);
  out.resize(size);
  return out;
}

// Builds moov/cmov with a dcom naming zlib and a cmvd that holds the declared inflated size before
// the compressed bytes.
Bytes CompressedMoov(const Bytes& inner_moov, uint32_t declared, const Bytes& data) {
  Bytes cmvd;
  Put32(cmvd, declared);
  PutBytes(cmvd, data);
  return Box("moov", Box("cmov", Cat({Box("dcom", U32s({MP4_FourCC("zlib")})), Box("cmvd", cmvd)})));
}

// Inspects every child whose type differs from skip_type. With 0 all are inspected, so the plain
// and inflated trees can be compared as text.
std::string InspectChildren(MP4_ContainerAtom& atom, MP4_UI32 skip_type) {
  MP4_TextInspector inspector;
  for (MP4_Atom* child : atom.GetChildren())
    if (child->GetType() != skip_type) child->Inspect(inspector);
  return inspector.Text();
}

TEST(MP4CompressedMovie, InflatesToTheSameTree) {
  const Bytes file = LoadSample("mp4-h264-aac.mp4");
  const Bytes moov = TopLevelBox(file, "moov");
  ASSERT_FALSE(moov.empty());
  Parsed plain(file);
  ASSERT_NE(plain.Movie(), nullptr);

  // The compressed form in place of the plain one (the data stays where it
  // was: only the moov changes, and it lies behind the data).
  Bytes packed = file;
  // The file's moov must be its last atom. Cutting it off and appending the compressed form then
  // leaves every sample offset pointing at the same data.
  const size_t at = static_cast<size_t>(std::search(packed.begin(), packed.end(), moov.begin(), moov.end()) - packed.begin());
  ASSERT_EQ(at + moov.size(), packed.size());
  packed.resize(at);
  PutBytes(packed, CompressedMoov(moov, moov.size(), Compress(moov)));
  Parsed compressed(packed);
  ASSERT_NE(compressed.Movie(), nullptr);
  // The inflated children join the outer moov next to cmov, rather than forming a nested moov.
  MP4_MoovAtom* outer = compressed.Movie()->GetMoovAtom();
  EXPECT_NE(outer->GetChild(MP4_FourCC("cmov")), nullptr);
  EXPECT_EQ(outer->GetChild(MP4_FourCC("moov")), nullptr);
  EXPECT_EQ(InspectChildren(*outer, MP4_FourCC("cmov")), InspectChildren(*plain.Movie()->GetMoovAtom(), 0));
  ASSERT_EQ(compressed.Movie()->GetTracks().ItemCount(), 2u);
  // Tracks of the two movies are walked in step, in the same order.
  auto a = plain.Movie()->GetTracks().begin();
  for (MP4_Track* t : compressed.Movie()->GetTracks()) {
    ASSERT_EQ(t->GetSampleCount(), (*a)->GetSampleCount());
    for (uint32_t i = 0; i < t->GetSampleCount(); i++) {
      MP4_Sample x, y;
      ASSERT_EQ(t->GetSample(i, x), MP4_SUCCESS);
      ASSERT_EQ((*a)->GetSample(i, y), MP4_SUCCESS);
      EXPECT_EQ(x.GetOffset(), y.GetOffset());
      EXPECT_EQ(x.GetCts(), y.GetCts());
    }
    ++a;
  }
}

TEST(MP4CompressedMovie, BrokenOrOversizedDataLeavesTheMoovAsRead) {
  const Bytes moov = TopLevelBox(LoadSample("mp4-h264-aac.mp4"), "moov");
  Bytes corrupt = Compress(moov);
  // Two bytes in the middle of the compressed data are flipped, so inflating fails.
  corrupt[corrupt.size() / 2] ^= 0x55;
  corrupt[corrupt.size() / 2 + 1] ^= 0xAA;
  // Eight MiB of zeros, far more than the 1000 bytes the second case declares.
  const Bytes zeros(8 << 20, 0);
  struct Case {
    const char* what;
    Bytes moov;
  };
  const Case cases[] = {
      {"corrupt data", CompressedMoov(moov, moov.size(), corrupt)},
      {"more than it declares", CompressedMoov(moov, 1000, Compress(zeros))},
      {"not zlib data", CompressedMoov(moov, moov.size(), Bytes(100, 7))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneAtom a(c.moov);
    auto* m = a.As<MP4_MoovAtom>();
    ASSERT_NE(m, nullptr);
    // Each failure leaves the moov holding only its cmov, with no traks.
    EXPECT_EQ(m->GetChildren().ItemCount(), 1u);
    EXPECT_EQ(m->GetTrakAtoms().ItemCount(), 0u);
  }
  // A compressed movie inside a compressed movie is not inflated again.
  const Bytes inner = CompressedMoov(moov, moov.size(), Compress(moov));
  // The outer cmov inflates to a moov whose only child is another cmov. That one joins the outer
  // moov next to the first without being inflated, so there are two children and no traks.
  OneAtom nested(CompressedMoov(inner, inner.size(), Compress(inner)));
  auto* m = nested.As<MP4_MoovAtom>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetTrakAtoms().ItemCount(), 0u);
  EXPECT_EQ(m->GetChildren().ItemCount(), 2u);  // both cmov atoms
}

}  // namespace

// The turns a matrix gives, by its entries a, b, c, d (16.16); a mirror, a
// skew or another angle is no turn.
TEST(MP4LeafAtoms, MatrixTurns) {
  // 1.0, −1.0 and 2.0 in 16.16 fixed point.
  const MP4_UI32 one = 0x10000, minus = 0xFFFF0000u, two = 0x20000;
  const struct {
    MP4_UI32 a, b, c, d;
    int turn;
  } rows[] = {
      {one, 0, 0, one, 0},      {0, one, minus, 0, 90},  {minus, 0, 0, minus, 180}, {0, minus, one, 0, 270},
      {0, two, 0xFFFE0000u, 0, 90},  // scaled alike both ways
      {minus, 0, 0, one, -1},        // mirrored
      {0, one, one, 0, -1},          // mirrored and turned
      {one, one, 0, one, -1},        // skewed
      {0, 0, 0, 0, -1},              // none stated
  };
  for (const auto& r : rows) {
    // a, b and c, d fill the first two rows. The right column is zero, and the bottom row holds a
    // translation and the 2.30 value 1.0. The turn is read from the four entries alone, and −1
    // stands for no turn.
    const MP4_UI32 matrix[9] = {r.a, r.b, 0, r.c, r.d, 0, 0x01000000, 0x02000000, 0x40000000};
    EXPECT_EQ(MP4_MatrixTurn(matrix), r.turn) << std::hex << r.a << " " << r.b << " " << r.c << " " << r.d;
  }
}
