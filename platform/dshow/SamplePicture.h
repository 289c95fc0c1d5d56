// Our own extension of the media samples, for pictures that one filter of
// this process decodes and another encodes: the decoder hangs the picture
// it decoded on the sample (ISamplePicture), and a sink that encodes
// pictures takes it from there as it is instead of reading the sample's
// bytes back; the sample keeps it until it goes home to its allocator.
// Where every filter downstream of the decoder only passes its samples on,
// up to such a sink (IPictureTaker), the decoder leaves the bytes undrawn:
// a frame's worth of copying less for every picture.
#pragma once

#include <memory>

#include "platform/dshow/Interfaces.h"

struct ISamplePicture : IUnknown {
  // What the picture is, is the business of the filter that sets it and
  // of the one that takes it; null: none.
  STDMETHOD_(void, SetPicture)(std::shared_ptr<const void> picture) = 0;
  STDMETHOD_(std::shared_ptr<const void>, GetPicture)() = 0;

 protected:
  ~ISamplePicture() = default;
};
PELLOMAR_INTERFACE_ID(ISamplePicture, "155E97C5-8CC4-4C14-9807-EFFC72F548D6");

// On filters: what the filter does with the samples its input pin takes.
struct IPictureTaker : IUnknown {
  enum Use {
    kReadsBytes = 0,    // reads the bytes (what a filter without this interface does)
    kPassesOn = 1,      // passes the samples on, with their pictures, reading no bytes
    kTakesPicture = 2,  // takes a sample's picture where it has one, its bytes only where not
  };
  STDMETHOD_(int, PictureUse)() = 0;

 protected:
  ~IPictureTaker() = default;
};
PELLOMAR_INTERFACE_ID(IPictureTaker, "84EE329D-9CBC-4124-AF0F-56D659412F0B");

// Whether the samples that output pin `out` delivers are taken by their
// pictures alone: every filter from its peer on passes them on, up to one
// that takes the pictures.
bool PicturesTakenDownstream(IPin* out);
// The picture a sample carries; null when it carries none.
std::shared_ptr<const void> SamplePicture(IMediaSample* sample);
// Hangs `picture` on the sample; false when the sample cannot carry one.
bool SetSamplePicture(IMediaSample* sample, std::shared_ptr<const void> picture);
