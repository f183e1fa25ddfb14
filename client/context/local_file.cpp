// Local file lookup: the cached copy of a cloud file, described by its digest and age.
#include <chrono>
#include <cstdio>

#include "client/context/context.h"
#include "client/context/naming.h"
#include "client/helper/io/io.h"
#include "client/helper/log/log.h"
#include "platform/fs.h"

namespace context {

Expected<std::string> formatModificationTime(
    std::chrono::sys_time<std::chrono::milliseconds> time) {
  using namespace std::chrono;
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) {
    return Fail("modification time: year " + std::to_string(year) + " outside of range [0,9999]");
  }
  const hh_mm_ss<milliseconds> clock{time - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", year,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  std::string out = text;
  if (int ms = static_cast<int>(clock.subseconds().count()); ms != 0) {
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
  // Cut to whole milliseconds, never rounded up into the next one.
  auto modified =
      formatModificationTime(std::chrono::floor<std::chrono::milliseconds>(info->modified));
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
