/*
 * Names sample formats for logs through a shared enum-name table, and gives each format's width in
 * bytes.
 */
#include "platform/audio_host.h"

#include "base/enum_names.h"

namespace murmo::platform {

namespace {

constexpr base::EnumName<SampleFormat> kFormatNames[] = {
    {SampleFormat::I8, {}, "I8"},   {SampleFormat::I16, {}, "I16"}, {SampleFormat::I32, {}, "I32"},
    {SampleFormat::I64, {}, "I64"}, {SampleFormat::U8, {}, "U8"},   {SampleFormat::U16, {}, "U16"},
    {SampleFormat::U32, {}, "U32"}, {SampleFormat::U64, {}, "U64"}, {SampleFormat::F32, {}, "F32"},
    {SampleFormat::F64, {}, "F64"},
};

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  // A format absent from the table is named as F32.
  return base::enum_name(kFormatNames, format, SampleFormat::F32).log;
}

std::size_t sample_format_size(SampleFormat format) {
  // The width follows the bit count in the name: I16 is 2 bytes and F64 is 8.
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8:
      return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
      return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32:
      return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64:
      return 8;
  }
  // Reached only for a value outside the enumerators, such as one cast from a stray byte; it gets
  // F32's width.
  return 4;
}

}  // namespace murmo::platform
