// The record of one cloud file: the members of the Drive API (version 3) File resource that the
// local file cache stores. Members carry the API's names and meanings; the library itself reads
// only id, name, mimeType, md5Checksum and modifiedTime. An empty member (false, zero, empty
// text, absent object, empty list or map) is left out of a snapshot.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace context {

struct Capabilities {
  bool canAddChildren = false;
  bool canComment = false;
  bool canCopy = false;
  bool canDelete = false;
  bool canDownload = false;
  bool canEdit = false;
  bool canListChildren = false;
  bool canMoveItemIntoTeamDrive = false;
  bool canMoveTeamDriveItem = false;
  bool canReadRevisions = false;
  bool canReadTeamDrive = false;
  bool canRemoveChildren = false;
  bool canRename = false;
  bool canShare = false;
  bool canTrash = false;
  bool canUntrash = false;
  bool operator==(const Capabilities&) const = default;
};

struct Thumbnail {
  std::string image;  // URL-safe Base64 image data.
  std::string mimeType;
  bool operator==(const Thumbnail&) const = default;
};

struct ContentHints {
  std::string indexableText;
  std::optional<Thumbnail> thumbnail;
  bool operator==(const ContentHints&) const = default;
};

// The numbers also read "NaN", "Infinity" and "-Infinity" from snapshot texts; a value that is
// not finite cannot be written.
struct Location {
  double altitude = 0;
  double latitude = 0;
  double longitude = 0;
  bool operator==(const Location&) const = default;
};

struct ImageMediaMetadata {
  double aperture = 0;
  std::string cameraMake;
  std::string cameraModel;
  std::string colorSpace;
  double exposureBias = 0;
  std::string exposureMode;
  double exposureTime = 0;
  bool flashUsed = false;
  double focalLength = 0;
  std::int64_t height = 0;
  std::int64_t isoSpeed = 0;
  std::string lens;
  std::optional<Location> location;
  double maxApertureValue = 0;
  std::string meteringMode;
  std::int64_t rotation = 0;
  std::string sensor;
  std::int64_t subjectDistance = 0;
  std::string time;
  std::string whiteBalance;
  std::int64_t width = 0;
  bool operator==(const ImageMediaMetadata&) const = default;
};

struct VideoMediaMetadata {
  std::int64_t durationMillis = 0;  // Written as a decimal text.
  std::int64_t height = 0;
  std::int64_t width = 0;
  bool operator==(const VideoMediaMetadata&) const = default;
};

struct User {
  std::string displayName;
  std::string emailAddress;
  std::string kind;
  bool me = false;
  std::string permissionId;
  std::string photoLink;
  bool operator==(const User&) const = default;
};

struct PermissionDetail {
  bool inherited = false;
  std::string inheritedFrom;
  std::string role;
  std::string teamDrivePermissionType;
  bool operator==(const PermissionDetail&) const = default;
};

struct Permission {
  bool allowFileDiscovery = false;
  std::string displayName;
  std::string domain;
  std::string emailAddress;
  std::string expirationTime;
  std::string id;
  std::string kind;
  std::string photoLink;
  std::string role;
  std::vector<PermissionDetail> teamDrivePermissionDetails;
  std::string type;
  bool operator==(const Permission&) const = default;
};

// A plain value, copied freely. The members are in snapshot order.
struct DriveFile {
  std::map<std::string, std::string> appProperties;
  std::optional<Capabilities> capabilities;
  std::optional<ContentHints> contentHints;
  std::string createdTime;
  std::string description;
  bool explicitlyTrashed = false;
  std::string fileExtension;
  std::string folderColorRgb;
  std::string fullFileExtension;
  bool hasAugmentedPermissions = false;
  bool hasThumbnail = false;
  std::string headRevisionId;
  std::string iconLink;
  std::string id;  // Names the file's folder in the cache.
  std::optional<ImageMediaMetadata> imageMediaMetadata;
  bool isAppAuthorized = false;
  std::string kind;
  std::optional<User> lastModifyingUser;
  std::string md5Checksum;  // 32 lowercase hexadecimal digits.
  std::string mimeType;
  bool modifiedByMe = false;
  std::string modifiedByMeTime;
  std::string modifiedTime;  // RFC 3339.
  std::string name;          // The cloud name.
  std::string originalFilename;
  bool ownedByMe = false;
  std::vector<User> owners;
  std::vector<std::string> parents;
  std::vector<Permission> permissions;
  std::map<std::string, std::string> properties;
  std::int64_t quotaBytesUsed = 0;  // Written as a decimal text.
  bool shared = false;
  std::string sharedWithMeTime;
  std::optional<User> sharingUser;
  std::int64_t size = 0;  // Content length in bytes; written as a decimal text.
  std::vector<std::string> spaces;
  bool starred = false;
  std::string teamDriveId;
  std::string thumbnailLink;
  std::int64_t thumbnailVersion = 0;  // Written as a decimal text.
  bool trashed = false;
  std::string trashedTime;
  std::optional<User> trashingUser;
  std::int64_t version = 0;  // Written as a decimal text.
  std::optional<VideoMediaMetadata> videoMediaMetadata;
  bool viewedByMe = false;
  std::string viewedByMeTime;
  bool viewersCanCopyContent = false;
  std::string webContentLink;
  std::string webViewLink;
  bool writersCanShare = false;
  bool operator==(const DriveFile&) const = default;
};

}  // namespace context
