// Base types, macros and result codes of the Win32 platform layer.
//
// The system's code is written against the Win32 names; this header gives
// them their Linux meaning: fixed-width integers, wchar_t strings and the
// platform's numeric result codes (several file formats and peers depend on
// those values, so they are kept exactly).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// Scalar types

using BYTE = uint8_t;
using UCHAR = uint8_t;
using CHAR = char;
using WORD = uint16_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using DWORD = uint32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using UINT32 = uint32_t;
using INT = int32_t;
using INT32 = int32_t;
using LONG = int32_t;
using BOOL = int32_t;
using BOOLEAN = uint8_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using INT64 = int64_t;
using UINT64 = uint64_t;
using DWORDLONG = uint64_t;
using DWORD64 = uint64_t;
using LONG64 = int64_t;
using HRESULT = int32_t;
using SCODE = int32_t;
using REFERENCE_TIME = int64_t;
// The unset time of samples, packets and positions, the smallest value: 0
// and negative values are ordinary times.
constexpr REFERENCE_TIME INVALID_TIME = INT64_MIN;
using FLOAT = float;
using DOUBLE = double;

using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using SSIZE_T = ptrdiff_t;

using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;
using COLORREF = DWORD;
using LCID = DWORD;
using LANGID = WORD;

using WCHAR = wchar_t;
using TCHAR = char;
using OLECHAR = wchar_t;

using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using PDWORD = DWORD*;
using LPDWORD = DWORD*;
using PLONG = LONG*;
using LPLONG = LONG*;
using PBOOL = BOOL*;
using LPBOOL = BOOL*;
using LPSTR = char*;
using LPCSTR = const char*;
using PSTR = char*;
using PCSTR = const char*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using PWSTR = wchar_t*;
using PCWSTR = const wchar_t*;
using LPOLESTR = wchar_t*;
using LPCOLESTR = const wchar_t*;
using LPTSTR = char*;
using LPCTSTR = const char*;
using BSTR = wchar_t*;

// Handles are opaque pointers. Kernel objects (threads, events, files...)
// are reference-counted objects behind them (see Handle.h); window, module
// and GDI handles belong to their own layers.
using HANDLE = void*;
using PHANDLE = HANDLE*;
using LPHANDLE = HANDLE*;
// Each handle kind gets its own incomplete tag type, so an HWND, HDC or HKEY is a distinct pointer
// type and passing one where another is expected fails to compile; plain HANDLE is void* and takes
// any of them without complaint.
struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
struct HDC__;
using HDC = HDC__*;
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HFONT__;
using HFONT = HFONT__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HPEN__;
using HPEN = HPEN__*;
struct HRGN__;
using HRGN = HRGN__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HMENU__;
using HMENU = HMENU__*;
struct HPALETTE__;
using HPALETTE = HPALETTE__*;
struct HGLOBAL__;
using HGLOBAL = HGLOBAL__*;
using HRSRC = HANDLE;

using FARPROC = intptr_t (*)();

// ---------------------------------------------------------------------------
// Constants and macros

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define WINAPI
#define CALLBACK
#define STDMETHODCALLTYPE
// STDAPI gives the declared function C linkage and an HRESULT result; STDMETHODCALLTYPE expands to
// nothing, so every method uses the compiler's default calling convention.
#define STDAPI extern "C" HRESULT
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
// Combined with PURE these declare interface methods: STDMETHOD(Read)(int n) PURE; expands to
// virtual HRESULT Read(int n) = 0;.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0
#define IN
#define OUT
#define OPTIONAL
// The cast to void marks the parameter as used so unused-parameter warnings stay quiet; the
// argument is evaluated once and its value dropped.
#define UNREFERENCED_PARAMETER(p) ((void)(p))

constexpr DWORD MAX_PATH = 260;
// Sleep in Thread.cpp treats this value as sleep forever, not as a duration of 4294967295
// milliseconds (about 49.7 days).
constexpr DWORD INFINITE = 0xFFFFFFFF;
// Same bit pattern as the process pseudo handle GetCurrentProcess returns in Thread.cpp (all bits
// set), so a comparison against this value cannot tell the two apart.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Bits above the low 32 of a DWORD_PTR are dropped: LOWORD(0x12345678) is 0x5678 and
// HIWORD(0x12345678) is 0x1234.
constexpr WORD LOWORD(DWORD_PTR v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(DWORD_PTR v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr BYTE LOBYTE(DWORD_PTR v) { return static_cast<BYTE>(v & 0xFF); }
constexpr BYTE HIBYTE(DWORD_PTR v) { return static_cast<BYTE>((v >> 8) & 0xFF); }
// Inverse of LOWORD and HIWORD: MAKELONG(0x5678, 0x1234) is 0x12345678. In MAKEWORD the operands
// are promoted to int, so hi << 8 cannot overflow before the cast back to WORD.
constexpr DWORD MAKELONG(WORD lo, WORD hi) { return static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16); }
constexpr WORD MAKEWORD(BYTE lo, BYTE hi) { return static_cast<WORD>(lo | (hi << 8)); }
// The first character lands in the lowest byte, so on a little-endian host the four bytes in
// memory read in argument order; going through BYTE keeps a signed char above 0x7F from
// sign-extending into the higher bytes.
constexpr DWORD MAKEFOURCC(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
         (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
}
#define mmioFOURCC(a, b, c, d) MAKEFOURCC(a, b, c, d)
// Reverses the byte order of a 32-bit value: FCC(0x61626364) gives 0x64636261, the same value
// MAKEFOURCC('a', 'b', 'c', 'd') yields. The argument is evaluated four times.
#define FCC(ch4) \
  ((((DWORD)(ch4) & 0xFF) << 24) | (((DWORD)(ch4) & 0xFF00) << 8) | (((DWORD)(ch4) & 0xFF0000) >> 8) | \
   (((DWORD)(ch4) & 0xFF000000) >> 24))
// Red goes in the lowest byte: RGB(0x12, 0x34, 0x56) is 0x00563412, and GetRValue, GetGValue and
// GetBValue below read the bytes back in that order.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

#ifndef countof
// Deduces N from the array type, so passing a pointer fails to compile instead of producing a
// count.
template <class T, size_t N>
constexpr size_t countof(const T (&)[N]) {
  return N;
}
#endif
// Divides sizes, so unlike countof it also compiles for a pointer, yielding the pointer's size
// over the element's size.
#define _countof(a) (sizeof(a) / sizeof((a)[0]))

// Memory blocks. MoveMemory allows the blocks to overlap; CopyMemory does not.
// A zero length touches nothing (the pointers may then be null).
inline void ZeroMemory(PVOID destination, SIZE_T length) {
  // The guard is needed because std::memset and std::memcpy have undefined behaviour on a null
  // pointer even when the length is zero.
  if (length) std::memset(destination, 0, length);
}
inline void FillMemory(PVOID destination, SIZE_T length, BYTE fill) {
  if (length) std::memset(destination, fill, length);
}
inline void CopyMemory(PVOID destination, LPCVOID source, SIZE_T length) {
  if (length) std::memcpy(destination, source, length);
}
// std::memmove copies as if through a temporary buffer, which is what makes overlapping blocks
// work here.
inline void MoveMemory(PVOID destination, LPCVOID source, SIZE_T length) {
  if (length) std::memmove(destination, source, length);
}

// ---------------------------------------------------------------------------
// Result codes (the platform's values)

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
// Only the sign bit decides: S_FALSE (1) is a success, and every value with bit 31 set is a
// failure whatever its facility.
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// The code is not masked: MAKE_HRESULT(1, FACILITY_WIN32, 5) is 0x80070005, E_ACCESSDENIED, but a
// code above 0xFFFF would spill into the facility bits.
constexpr HRESULT MAKE_HRESULT(uint32_t sev, uint32_t fac, uint32_t code) {
  return static_cast<HRESULT>((sev << 31) | (fac << 16) | code);
}
constexpr uint32_t HRESULT_CODE(HRESULT hr) { return static_cast<uint32_t>(hr) & 0xFFFF; }
// The facility takes bits 16 to 28; bit 31 (severity) and bits 29 and 30 are masked off.
constexpr uint32_t HRESULT_FACILITY(HRESULT hr) { return (static_cast<uint32_t>(hr) >> 16) & 0x1FFF; }
constexpr uint32_t FACILITY_WIN32 = 7;
constexpr uint32_t FACILITY_ITF = 4;
// Zero and values already negative as an HRESULT pass through unchanged, so converting twice is
// harmless; others keep their low 16 bits under facility 7 with the failure bit set, e.g.
// ERROR_INVALID_PARAMETER (87, 0x57) becomes 0x80070057, E_INVALIDARG.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD err) {
  return static_cast<HRESULT>(err) <= 0 ? static_cast<HRESULT>(err)
                                        : static_cast<HRESULT>((err & 0xFFFF) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

constexpr HRESULT S_OK = 0;
// S_FALSE passes SUCCEEDED, so a caller that must tell it apart from S_OK compares against S_OK
// itself.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT NOERROR = 0;
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
// These four are facility-7 wrappings of Win32 codes 5, 6, 14 and 87, so HRESULT_CODE recovers
// ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_OUTOFMEMORY and ERROR_INVALID_PARAMETER from
// them.
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
constexpr HRESULT MK_E_UNAVAILABLE = static_cast<HRESULT>(0x800401E3u);
constexpr HRESULT MK_E_NOOBJECT = static_cast<HRESULT>(0x800401E5u);

// Win32 error codes (GetLastError, registry results)
constexpr LONG ERROR_SUCCESS = 0;
// ERROR_SUCCESS is a LONG for registry results, while NO_ERROR is the DWORD form used with
// GetLastError.
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_MORE_DATA = 234;
// Sits above the wait results for single objects: WAIT_OBJECT_0 plus an index reaches at most 63
// and WAIT_ABANDONED_0 plus an index at most 0xBF, so 258 never collides with either range.
constexpr DWORD WAIT_TIMEOUT = 258;
// Shares the value 259 with STILL_ACTIVE in Thread.h.
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_BADKEY = 1010;
constexpr DWORD ERROR_CANTOPEN = 1011;
constexpr DWORD ERROR_CANTREAD = 1012;
constexpr DWORD ERROR_CANTWRITE = 1013;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_TIMEOUT = 1460;

// ---------------------------------------------------------------------------
// Geometry

struct POINT {
  LONG x;
  LONG y;
};
using LPPOINT = POINT*;
struct SIZE {
  LONG cx;
  LONG cy;
};
using LPSIZE = SIZE*;
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
// Four 32-bit fields with no padding; together with the assertion below, this pins the byte layout
// that binary data shares with these structs.
static_assert(sizeof(RECT) == 16);

// On a little-endian host u.LowPart and u.HighPart overlay the low and high halves of QuadPart:
// QuadPart 0x100000002 reads as LowPart 2 and HighPart 1. HighPart is signed and carries the sign
// of the whole value.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8);

// The full 64-bit value is (dwHighDateTime << 32) | dwLowDateTime; the struct only needs 4-byte
// alignment, so building the value through a ULARGE_INTEGER or shifts is the portable way to get
// it.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// ---------------------------------------------------------------------------
// GUID: the value type only; parsing, formatting, hashing and the interface
// id traits are in platform/com/Guid.h.

struct GUID {
  // Data1 to Data3 are native integers, so their bytes sit in host order in memory, while Data4 is
  // a plain byte array; 4 + 2 + 2 + 8 bytes leave no padding, as the assertion below checks.
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using FMTID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;

// Compares field by field rather than with memcmp so it stays usable in constant expressions; two
// GUIDs are equal only when all 16 bytes match.
constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
constexpr bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }
constexpr bool IsEqualIID(const GUID& a, const GUID& b) { return a == b; }
constexpr bool IsEqualCLSID(const GUID& a, const GUID& b) { return a == b; }
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// Both are macros naming GUID_NULL itself, so they compare equal to it and to each other.
#define CLSID_NULL GUID_NULL
#define IID_NULL GUID_NULL
