// The reading of one input picture into a frame an encoder takes: RGB made
// 4:2:0 by our own converter, the frame rectangle cut out, the picture
// scaled to the output's inner size, turned upright and set between its
// bars, which stay black.
//
// A converter serves one layout, fixed when it is set up. It is built on
// the muxer's worker; after that any one thread at a time may read
// pictures with it (the engine's lock), so that pictures can be read on
// the streaming thread that delivers them while the worker encodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/PlaneScaler.h"
#include "platform/win32/Types.h"
#include "platform/win32/WorkerQueue.h"

struct AVFrame;
struct SwsContext;

// Where the work on a picture is shared between threads. Pictures of about
// 320 x 240 are encoded faster than they are decoded, and a hand-over to a
// sleeping thread costs about what it saves: RGB pictures of this area and
// larger are converted in two halves side by side, and beside larger ones
// the sound is encoded on a thread of its own.
constexpr int kSmallPicture = 320 * 240;
// Pixels of picture per slice of the MPEG-1/2 encoders: four slices for a
// PAL picture, three for NTSC, two for SVCD, one for VCD. A slice of less
// than a quarter of a PAL picture costs more in hand-overs than it saves.
constexpr int kSliceArea = 100000;

struct PictureLayout {
  // The input picture as stored: 4:2:0 planes (Y, then V and U for YV12)
  // or bottom-up or top-down RGB rows.
  int inWidth = 0, inHeight = 0, stride = 0, inBits = 24;
  bool planar = false, swapChroma = false, flip = false;
  // What is cut off each side (as stored), and the clockwise turn.
  int cropTop = 0, cropBottom = 0, cropLeft = 0, cropRight = 0;
  int turn = 0;
  // The inner picture upright, the bars around it, and the frame of the
  // encoder's size and pixel layout (an AVPixelFormat) it lies in.
  int outWidth = 0, outHeight = 0;
  int padTop = 0, padBottom = 0, padLeft = 0, padRight = 0;
  int frameWidth = 0, frameHeight = 0;
  int format = -1;
  bool fullRange = false;
  // For the texts of a layout the encoder's pixels cannot be turned in.
  std::string encoderName;
};

class CPictureConverter {
 public:
  // Frames kept for the next pictures, at most: those the encoder and the
  // queued records still hold, and one to fill.
  static constexpr size_t kMaxSpareFrames = 32;
  // Lines of a multiple of 64 bytes, as the encoders lay out their own
  // pictures: the MPEG family then takes a frame as it is instead of
  // copying it.
  static constexpr int kFrameAlign = 64;

  CPictureConverter() = default;
  ~CPictureConverter();
  CPictureConverter(const CPictureConverter&) = delete;
  CPictureConverter& operator=(const CPictureConverter&) = delete;

  // A failure says why in *error.
  HRESULT SetUp(const PictureLayout& layout, std::string* error);
  // The bytes an input picture fills.
  size_t InputBytes() const;
  // A 4:2:0 picture the encoder can take in its own storage: nothing is
  // scaled, cut, turned or barred.
  bool TakesPictureAsItIs() const;
  // The picture at `data` (InputBytes() of it) in a frame of the
  // converter's own: a new reference the caller frees.
  HRESULT Read(const uint8_t* data, AVFrame** picture, std::string* error);
  // A black frame, the same way.
  HRESULT Black(AVFrame** picture, std::string* error);

 private:
  // Sets up the one-pass resizing of 4:2:0 planes where it serves.
  bool SetUpPlaneScaling(int srcFormat, int srcW, int srcH, int outW, int outH);
  bool Scales() const { return m_pSws || m_bPlaneScaling; }
  // Scales a picture of srcH rows in the input planes into `dst`.
  bool ScaleRows(const uint8_t* const src[4], const int srcPitch[4], int srcH, uint8_t* const dst[4],
                 const int dstPitch[4]);
  AVFrame* NewFrame();
  AVFrame* WritableFrame();
  // The planes of a frame at a pixel position.
  static void PlanesAt(const AVFrame* frame, int top, int left, uint8_t* planes[4]);
  void BlackRightBar(AVFrame* frame);
  // A picture in the encoder's layout, `width` x `height` as stored, turned
  // into `frame`'s inner picture at `dst`.
  bool TurnInto(const uint8_t* const planes[4], const int pitches[4], int width, int height, const AVFrame* frame,
                uint8_t* const dst[4]);
  bool ReadPlanar(const uint8_t* data, AVFrame* frame, uint8_t* const dst[4], std::string* error);
  bool ReadRgb(const uint8_t* data, AVFrame* frame, uint8_t* const dst[4], std::string* error);
  bool ConvertToYuv(const uint8_t* src, int stride, int srcH, AVFrame* frame, uint8_t* const dst[4]);
  // A new reference to a filled frame.
  HRESULT Hand(AVFrame* frame, AVFrame** picture, std::string* error);

  PictureLayout m_layout;
  std::vector<AVFrame*> m_spareFrames;
  SwsContext* m_pSws = nullptr;
  // Or, in its place, each plane's rows resized on their own.
  bool m_bPlaneScaling = false;
  CPlaneScaler m_lumaScaler, m_chromaScaler;
  // 4:2:0 targets: RGB is turned into 4:2:0 at the cropped source size
  // first, then scaled in 4:2:0 (a third of the bytes of RGB32) when the
  // output size differs.
  bool m_bYuvPath = false;
  AVFrame* m_pSourceYuv = nullptr;
  AVFrame* m_pScaled = nullptr;  // view of the output frame's inner picture
  // A turned picture before its turn, at the output's size (the scaler's
  // result) where it is not the input or the 4:2:0 source frame itself.
  AVFrame* m_pTurnFrame = nullptr;
  // RGB pictures of kSmallPicture and larger are converted in two halves
  // side by side.
  std::unique_ptr<CJobThread> m_pHelper;
};
