// Local file lookup: the cached copy of a cloud file, described by its digest and age.
#include <cstdint>
#include <cstdio>

#include "client/context/context.h"
#include "client/context/naming.h"
#include "client/helper/io/io.h"
#include "client/helper/log/log.h"
#include "platform/fs/fs.h"

namespace context {

namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12.
  unsigned day;    // 1 to 31.
};

// The proleptic Gregorian date of a day counted from 1970-01-01, for any 64-bit count (the
// standard library's dates stop at year 32767 and would wrap first).
CivilDate civilFromDays(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const unsigned day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

Expected<std::string> formatModificationTime(platform::FileTime time) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  std::int64_t days = time.seconds / kSecondsPerDay;
  std::int64_t second_of_day = time.seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  const CivilDate date = civilFromDays(days);
  if (date.year < 0 || date.year > 9999) {
    return Fail("modification time: year " + std::to_string(date.year) +
                " outside of range [0,9999]");
  }
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year),
                date.month, date.day, static_cast<int>(second_of_day / 3600),
                static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60));
  std::string out = text;
  // Cut to whole milliseconds, never rounded up into the next one.
  if (int ms = time.nanoseconds / 1000000; ms != 0) {
    std::snprintf(text, sizeof text, ".%03d", ms);
    std::string fraction = text;
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  out += 'Z';
  return out;
}

LocalFile Context::GetLocalFile(const DriveFile& file) const {
  LocalFile result;
  PathResult local = GetFilePath(file.name, file.id, file.mimeType);
  result.path = local.path;
  if (!local.status) {
    logging::Debug("GetLocalFile: GetFilePath failed", local.status.error());
    result.status = local.status;
    return result;
  }
  // Most often the copy is missing because the file was never cached.
  auto in = platform::OpenFile(result.path, platform::OpenMode::kRead);
  if (!in) {
    logging::Debug("file open failed", in.error());
    result.status = Fail(in.error());
    return result;
  }

  result.file = file;
  Expected<std::string> md5 = iohelper::GetMd5Checksum(in->Get());
  if (!md5) {
    result.file.md5Checksum.clear();
    logging::Debug("GetLocalFile: GetMd5Checksum error on '" + result.path + "'", md5.error());
    result.status = Fail(md5.error());
    return result;
  }
  result.file.md5Checksum = *md5;

  auto info = platform::StatHandle(in->Get());
  if (!info) {
    logging::Debug("GetLocalFile: Stat error on '" + result.path + "'", info.error());
    result.status = Fail(info.error());
    return result;
  }
  auto modified = formatModificationTime(info->modified);
  if (!modified) {
    logging::Debug("GetLocalFile: get modificationTime error on '" + result.path + "'",
                   modified.error());
    result.status = Fail(modified.error());
    return result;
  }
  result.file.modifiedTime = *modified;

  logging::Debug("GetLocalFile done on fid:" + file.id);
  return result;
}

}  // namespace context
