#include "imagewriter/PictureJPG.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include "imagewriter/JpegLib.h"
#include "imagewriter/PictureFile.h"

#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo's extended colour spaces are needed (stored rows are blue-green-red)"
#endif

namespace {

constexpr size_t kDestBufferSize = 4096;

struct ErrorManager {
  jpeg_error_mgr pub;  // first: libjpeg hands back a pointer to it
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

struct Destination {
  jpeg_destination_mgr pub;  // first, for the same reason
  CPictureFile* file;
  JOCTET buffer[kDestBufferSize];
};

// Everything the compressor run needs. Plain data only: the run below
// recovers from libjpeg's fatal errors with longjmp, which must not skip a
// destructor.
struct JpegJob {
  jpeg_compress_struct cinfo;
  ErrorManager error;
  Destination dest;
  const BYTE* bits;  // stored rows, bottom row first
  size_t rowSize;
  // Or a 4:2:0 frame: the rows handed over, and room for rows that are
  // not whole blocks wide (allocated by the caller).
  const CPictureJPG::Yuv420* planes;
  JSAMPROW rows[3][16];
  BYTE* spare[3];
  JDIMENSION width;
  JDIMENSION height;
  int components;
  J_COLOR_SPACE inputSpace;
  DWORD options;
  int quality;
  int smoothing;
  UINT16 xDensity;
  UINT16 yDensity;
};

void OnFatalError(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

// Warnings are not printed: a library in a GUI program has no console.
void IgnoreMessage(j_common_ptr) {}

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kDestBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  if (dest->file->Write(dest->buffer, 1, kDestBufferSize) != kDestBufferSize) ERREXIT(cinfo, JERR_FILE_WRITE);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kDestBufferSize;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  const size_t count = kDestBufferSize - dest->pub.free_in_buffer;
  // A short final write is as much a failure as an empty one.
  if (count > 0 && dest->file->Write(dest->buffer, 1, count) != count) ERREXIT(cinfo, JERR_FILE_WRITE);
  dest->file->Flush();
  if (dest->file->Error()) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// The rows of one component from `top` on (`count` rows of `width`
// samples) as libjpeg reads them: whole blocks wide, `want` rows, the last
// row repeated below the frame. A row already whole blocks wide is handed
// over where it is; a narrower one is copied with its last sample repeated.
void PlaneRows(const BYTE* plane, int pitch, int width, int rows, int top, int padded, int want, BYTE* spare,
               JSAMPROW* out) {
  const int have = std::min(want, rows - top);
  for (int i = 0; i < want; ++i) {
    const BYTE* row = plane + static_cast<ptrdiff_t>(top + std::min(i, have - 1)) * pitch;
    if (padded == width) {
      out[i] = const_cast<JSAMPROW>(row);
      continue;
    }
    BYTE* copy = spare + static_cast<ptrdiff_t>(i) * padded;
    std::copy_n(row, width, copy);
    std::fill(copy + width, copy + padded, copy[width - 1]);
    out[i] = copy;
  }
}

// The 16 luma and 8 chroma rows from frame row `top` on.
void FillPlaneRows(JpegJob& job, JDIMENSION top) {
  const CPictureJPG::Yuv420& f = *job.planes;
  const jpeg_component_info* comp = job.cinfo.comp_info;
  const int paddedY = static_cast<int>(comp[0].width_in_blocks) * DCTSIZE;
  const int paddedC = static_cast<int>(comp[1].width_in_blocks) * DCTSIZE;
  const int t = static_cast<int>(top);
  PlaneRows(f.y, f.yPitch, f.width, f.height, t, paddedY, 16, job.spare[0], job.rows[0]);
  PlaneRows(f.cb, f.cPitch, f.width / 2, f.height / 2, t / 2, paddedC, 8, job.spare[1], job.rows[1]);
  PlaneRows(f.cr, f.cPitch, f.width / 2, f.height / 2, t / 2, paddedC, 8, job.spare[2], job.rows[2]);
}

bool RunCompressor(JpegJob& job) {
  jpeg_compress_struct& cinfo = job.cinfo;
  cinfo.err = jpeg_std_error(&job.error.pub);
  job.error.pub.error_exit = OnFatalError;
  job.error.pub.output_message = IgnoreMessage;
  if (setjmp(job.error.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  job.dest.pub.init_destination = InitDestination;
  job.dest.pub.empty_output_buffer = EmptyOutputBuffer;
  job.dest.pub.term_destination = TermDestination;
  cinfo.dest = &job.dest.pub;

  cinfo.image_width = job.width;
  cinfo.image_height = job.height;
  cinfo.input_components = job.components;
  cinfo.in_color_space = job.inputSpace;
  jpeg_set_defaults(&cinfo);
  if (job.options & CPictureJPG::ENCODE_ARITHMETIC) cinfo.arith_code = TRUE;
  if (job.options & CPictureJPG::ENCODE_OPTIMIZE) cinfo.optimize_coding = TRUE;
  if (job.options & CPictureJPG::ENCODE_GRAYSCALE) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
  if (job.options & CPictureJPG::ENCODE_SMOOTHING) cinfo.smoothing_factor = job.smoothing;
  jpeg_set_quality(&cinfo, job.quality, (job.options & CPictureJPG::ENCODE_BASELINE) ? TRUE : FALSE);
  if (job.options & CPictureJPG::ENCODE_PROGRESSIVE) jpeg_simple_progression(&cinfo);
  cinfo.density_unit = 1;  // dots per inch
  cinfo.X_density = job.xDensity;
  cinfo.Y_density = job.yDensity;

  if (job.planes) {
    // The frame's own subsampling is the file's: libjpeg takes its blocks
    // as they are.
    cinfo.raw_data_in = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      FillPlaneRows(job, cinfo.next_scanline);
      JSAMPARRAY planes[3] = {job.rows[0], job.rows[1], job.rows[2]};
      jpeg_write_raw_data(&cinfo, planes, 16);
    }
  } else {
    jpeg_start_compress(&cinfo, TRUE);
    // The stored rows go to libjpeg as they are, top row first; libjpeg
    // only reads them, and the blue-green-red order is taken as an input
    // colour space, so no row is copied.
    for (JDIMENSION i = 0; i < job.height; ++i) {
      JSAMPROW row = const_cast<JSAMPROW>(job.bits + static_cast<size_t>(job.height - 1 - i) * job.rowSize);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

UINT16 Density(DWORD dpi) { return static_cast<UINT16>(std::min<DWORD>(dpi, 0xFFFF)); }

}  // namespace

bool CPictureJPG::WriteYuv420(CPictureFile* file, const Yuv420& frame) {
  if (!file) {
    SetLastError("null file handler");
    return false;
  }
  if (!frame.y || !frame.cb || !frame.cr || frame.width < 2 || frame.height < 2 || frame.width % 2 ||
      frame.height % 2 || frame.yPitch < frame.width || frame.cPitch < frame.width / 2) {
    SetLastError("null image!!!");
    return false;
  }
  auto job = std::make_unique<JpegJob>();
  job->dest.file = file;
  job->planes = &frame;
  job->width = static_cast<JDIMENSION>(frame.width);
  job->height = static_cast<JDIMENSION>(frame.height);
  job->components = 3;
  job->inputSpace = JCS_YCbCr;
  job->options = GetCodecOption(PICTURE_FORMAT_JPG) & ~ENCODE_GRAYSCALE;
  job->quality = GetJpegQuality();
  job->smoothing = m_nSmoothing;
  job->xDensity = Density(GetXDPI());
  job->yDensity = Density(GetYDPI());
  // Room for rows of whole blocks: 16 luma rows, 8 of each chroma.
  const size_t paddedY = (static_cast<size_t>(frame.width) + 15) / 16 * 16;
  const size_t paddedC = paddedY / 2;
  std::vector<BYTE> spare(16 * paddedY + 16 * paddedC);
  job->spare[0] = spare.data();
  job->spare[1] = spare.data() + 16 * paddedY;
  job->spare[2] = spare.data() + 16 * paddedY + 8 * paddedC;
  if (!RunCompressor(*job)) {
    SetLastError(job->error.message);
    return false;
  }
  return true;
}

bool CPictureJPG::Write(CPictureFile* file) {
  if (CheckEncode(file)) return false;
  // Only 8-bit grey ramps can be handed over as one byte per sample; packed
  // 1- and 4-bit rows are refused like any other palette picture.
  const bool grey = GetBpp() == 8 && IsGrayScale();
  if (GetNumColors() != 0 && !grey) {
    SetLastError("JPEG can save only RGB or GreyScale images");
    return false;
  }

  auto job = std::make_unique<JpegJob>();
  job->dest.file = file;
  job->bits = GetBits(0);
  job->rowSize = GetEffWidth();
  job->width = GetWidth();
  job->height = GetHeight();
  job->components = grey ? 1 : 3;
  job->inputSpace = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  job->options = GetCodecOption(PICTURE_FORMAT_JPG);
  job->quality = GetJpegQuality();
  job->smoothing = m_nSmoothing;
  job->xDensity = Density(GetXDPI());
  job->yDensity = Density(GetYDPI());
  if (!RunCompressor(*job)) {
    SetLastError(job->error.message);
    return false;
  }
  return true;
}
