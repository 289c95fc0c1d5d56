/*
 * Checks the file reader against a temporary file that holds a known byte pattern. Synchronous
 * reads inside the length succeed. A read that runs past the end, or has a negative offset or
 * length, fails and leaves the caller's buffer untouched. The reported length stays what it was at
 * opening, yet reads still see bytes appended later, and scattered reads return the file's own
 * bytes. The queued and aligned calls answer E_NOTIMPL. Before each test the fixture writes the
 * file, afterwards it deletes it, and each test opens its own reader through Open.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/AsyncFileReader.h"
#include "platform/win32/CodePage.h"

namespace {

class AsyncFileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps separate test processes from sharing one file; within a
    // process every test reuses the same path, which SetUp rewrites.
    path_ = testing::TempDir() + "async_reader_" + std::to_string(getpid()) + ".bin";
    // Every test starts from 100 bytes where byte i equals i, so an offset can be checked directly
    // against the value read there.
    Write(100);
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Byte i of each run is i & 0xFF, counted from the start of that run, so an appended run starts
  // again at 0 instead of following the file's offsets.
  void Write(size_t size, bool append = false) {
    std::ofstream f(path_, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    for (size_t i = 0; i < size; ++i) f.put(static_cast<char>(i & 0xFF));
  }
  // hr receives the constructor's result. The reader is returned even when opening failed, which
  // MissingFileFails relies on. The path is converted because the constructor takes a wide string.
  CComPtr<CAsyncFileReader> Open(HRESULT& hr) {
    return CComPtr<CAsyncFileReader>(new CAsyncFileReader(Utf8ToWide(path_).c_str(), &hr));
  }

  std::string path_;
};

TEST_F(AsyncFileReaderTest, ReadsWithinTheFileAndRefusesBeyondIt) {
  HRESULT hr = E_UNEXPECTED;
  CComPtr<CAsyncFileReader> reader = Open(hr);
  ASSERT_EQ(hr, S_OK);

  // The 0xEE fill marks every byte the reader did not write.
  std::vector<BYTE> buf(200, 0xEE);
  EXPECT_EQ(reader->SyncRead(10, 5, buf.data()), S_OK);
  EXPECT_EQ(buf[0], 10);
  EXPECT_EQ(buf[4], 14);
  // Byte 5 still holding 0xEE shows that the read wrote exactly the 5 bytes asked for.
  EXPECT_EQ(buf[5], 0xEE);

  EXPECT_EQ(reader->SyncRead(0, 100, buf.data()), S_OK);
  EXPECT_EQ(buf[99], 99);
  // A zero-length read at an offset equal to the length is accepted, not treated as past the end.
  EXPECT_EQ(reader->SyncRead(100, 0, buf.data()), S_OK);  // 0 bytes at the end
  // The buffer is refilled so that the final check can show none of the failing reads below wrote
  // anything.
  buf.assign(200, 0xEE);
  EXPECT_EQ(reader->SyncRead(100, 1, buf.data()), E_FAIL);  // 1 byte at the end
  EXPECT_EQ(reader->SyncRead(99, 2, buf.data()), E_FAIL);
  EXPECT_EQ(reader->SyncRead(-1, 1, buf.data()), E_FAIL);
  EXPECT_EQ(reader->SyncRead(0, -1, buf.data()), E_FAIL);
  // Offset plus length would pass the LONGLONG maximum; E_FAIL shows the bounds check does not
  // wrap around to a small sum that looks valid.
  EXPECT_EQ(reader->SyncRead(0x7FFFFFFFFFFFFFF0LL, 100, buf.data()), E_FAIL);  // no overflow in the check
  EXPECT_EQ(buf[0], 0xEE);  // failed reads wrote nothing
  // A null buffer is reported as E_POINTER, apart from the range failures.
  EXPECT_EQ(reader->SyncRead(0, 1, nullptr), E_POINTER);
  // None of the rejected requests counts as an error on the reader.
  EXPECT_FALSE(reader->HasErrors());
}

TEST_F(AsyncFileReaderTest, LengthIsTakenAtOpeningButReadsSeeGrowth) {
  HRESULT hr = E_UNEXPECTED;
  CComPtr<CAsyncFileReader> reader = Open(hr);
  ASSERT_EQ(hr, S_OK);
  // Appends 50 bytes after the reader was opened, so the file is now 150 bytes long.
  Write(50, true);

  LONGLONG total = 0, available = 0;
  // Both figures stay at the 100 bytes present at opening.
  EXPECT_EQ(reader->Length(&total, &available), S_OK);
  EXPECT_EQ(total, 100);
  EXPECT_EQ(available, 100);
  EXPECT_EQ(reader->Length(nullptr, nullptr), S_OK);

  BYTE b[10] = {};
  // Offset 140 is index 40 of the appended run, so the first byte expected is 40; bytes 140 to 149
  // exist on disk though they lie past the reported length.
  EXPECT_EQ(reader->SyncRead(140, 10, b), S_OK);
  EXPECT_EQ(b[0], 40);  // the appended run restarts at 0
}

TEST_F(AsyncFileReaderTest, ReadsAcrossTheReadAheadGiveTheFilesBytes) {
  // 600 KB whose bytes differ from one 64 KB block to the next.
  const size_t size = 600 * 1024;
  std::vector<BYTE> file(size);
  // The i * 131 term varies from byte to byte and i >> 16 adds one for each 64 KB block, so bytes
  // taken from the wrong block or offset show up as a mismatch.
  for (size_t i = 0; i < size; ++i) file[i] = static_cast<BYTE>(i * 131 + (i >> 16));
  {
    std::ofstream f(path_, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(size));
  }
  HRESULT hr = E_UNEXPECTED;
  CComPtr<CAsyncFileReader> reader = Open(hr);
  ASSERT_EQ(hr, S_OK);
  // Forward, across a read-ahead's end, backwards, at two places in turn
  // (as a splitter reads sound and picture), larger than a read-ahead, and
  // up to the file's end.
  const struct {
    LONGLONG position;
    LONG length;
  } reads[] = {{0, 4096},        {4096, 100},    {262000, 2000},     {1000, 10},
               {250000, 20000},  {500000, 30000}, {270000, 250000}, {510000, 4000},
               {100000, 300000}, {size - 5000, 5000}, {5, 1}};
  // Each read is compared with the in-memory copy, and its position is printed with any failure.
  for (const auto& r : reads) {
    std::vector<BYTE> got(static_cast<size_t>(r.length), 0xEE);
    ASSERT_EQ(reader->SyncRead(r.position, r.length, got.data()), S_OK) << r.position;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin() + r.position)) << r.position;
  }
  // Cut short under the reader: what is left is still read, though a
  // read-ahead from there reaches past the cut; what is gone is not.
  ASSERT_EQ(truncate(path_.c_str(), 300 * 1024), 0);
  BYTE b[16] = {};
  // 400 KB is past the new 300 KB end, so the read fails.
  EXPECT_EQ(reader->SyncRead(400 * 1024, 16, b), E_FAIL);
  // 290 KB plus 16 bytes still lies inside the 300 KB left.
  ASSERT_EQ(reader->SyncRead(290 * 1024, 16, b), S_OK);
  EXPECT_TRUE(std::equal(b, b + 16, file.begin() + 290 * 1024));
}

TEST_F(AsyncFileReaderTest, InterfacesAndControl) {
  HRESULT hr = E_UNEXPECTED;
  CComPtr<CAsyncFileReader> reader = Open(hr);
  ASSERT_EQ(hr, S_OK);

  CComPtr<IAsyncReader> async;
  ASSERT_EQ(reader->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&async)), S_OK);
  CComPtr<ISyncReader> sync;
  ASSERT_EQ(async->QueryInterface(IID_ISyncReader, reinterpret_cast<void**>(&sync)), S_OK);
  CComPtr<IFileHandle> handle;
  ASSERT_EQ(sync->QueryInterface(IID_IFileHandle, reinterpret_cast<void**>(&handle)), S_OK);
  // The handle interface exposes the file handle the reader opened.
  EXPECT_NE(handle->GetFileHandle(), INVALID_HANDLE_VALUE);
  // A null out-pointer is refused with E_POINTER.
  EXPECT_EQ(reader->QueryInterface(IID_IAsyncReader, nullptr), E_POINTER);

  EXPECT_FALSE(sync->HasErrors());
  // A null break event and ClearErrors are both accepted and leave HasErrors false.
  sync->SetBreakEvent(nullptr);
  sync->ClearErrors();
  EXPECT_FALSE(sync->HasErrors());

  // Each of these queued, aligned and allocator calls answers E_NOTIMPL whatever its arguments,
  // leaving SyncRead as the way to read.
  EXPECT_EQ(async->BeginFlush(), E_NOTIMPL);
  EXPECT_EQ(async->EndFlush(), E_NOTIMPL);
  EXPECT_EQ(async->Request(nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(async->SyncReadAligned(nullptr), E_NOTIMPL);
  EXPECT_EQ(async->RequestAllocator(nullptr, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(async->WaitForNext(0, nullptr, nullptr), E_NOTIMPL);
}

TEST_F(AsyncFileReaderTest, MissingFileFails) {
  // hr starts at S_OK, so the E_FAIL check proves the constructor wrote it.
  HRESULT hr = S_OK;
  CComPtr<CAsyncFileReader> reader(
      new CAsyncFileReader(Utf8ToWide(path_ + ".missing").c_str(), &hr));
  EXPECT_EQ(hr, E_FAIL);
  BYTE b = 0;
  // The object still exists after the failed open; its reads fail and Length reports a total of
  // -1.
  EXPECT_EQ(reader->SyncRead(0, 1, &b), E_FAIL);
  LONGLONG total = 0;
  reader->Length(&total, nullptr);
  EXPECT_EQ(total, -1);
}

}  // namespace
