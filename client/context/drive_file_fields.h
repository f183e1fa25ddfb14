// The members of each snapshot record, in snapshot order, for the snapshot's writer and reader.
// Private to the context module.
#pragma once

#include <type_traits>

#include "client/context/drive_file.h"

namespace context::snapshot_fields {

// Marks a 64-bit integer that a snapshot holds as a JSON string of its decimal digits.
template <class I>
struct DecimalText {
  I& value;
};
template <class I>
DecimalText<I> Decimal(I& value) {
  return DecimalText<I>{value};
}

// The members of each record, in snapshot order. `R` is the record type, const or not; `visit`
// is called with each member's JSON name and the member.
template <class R, class V>
void Fields(R& r, V&& visit)
  requires std::is_same_v<std::remove_const_t<R>, Capabilities>
{
  visit("canAddChildren", r.canAddChildren);
  visit("canComment", r.canComment);
  visit("canCopy", r.canCopy);
  visit("canDelete", r.canDelete);
  visit("canDownload", r.canDownload);
  visit("canEdit", r.canEdit);
  visit("canListChildren", r.canListChildren);
  visit("canMoveItemIntoTeamDrive", r.canMoveItemIntoTeamDrive);
  visit("canMoveTeamDriveItem", r.canMoveTeamDriveItem);
  visit("canReadRevisions", r.canReadRevisions);
  visit("canReadTeamDrive", r.canReadTeamDrive);
  visit("canRemoveChildren", r.canRemoveChildren);
  visit("canRename", r.canRename);
  visit("canShare", r.canShare);
  visit("canTrash", r.canTrash);
  visit("canUntrash", r.canUntrash);
}

template <class R, class V>
void Fields(R& r, V&& visit)
  requires std::is_same_v<std::remove_const_t<R>, Thumbnail>
{
  visit("image", r.image);
  visit("mimeType", r.mimeType);
}

template <class R, class V>
void Fields(R& r, V&& visit)
  requires std::is_same_v<std::remove_const_t<R>, ContentHints>
{
  visit("indexableText", r.indexableText);
  visit("thumbnail", r.thumbnail);
}

template <class R, class V>
void Fields(R& r, V&& visit)
  requires std::is_same_v<std::remove_const_t<R>, Location>
{
  visit("altitude", r.altitude);
  visit("latitude", r.latitude);
  visit("longitude", r.longitude);
}

template <class R, class V>
void Fields(R& r, V&& visit)
  requires std::is_same_v<std::remove_const_t<R>, ImageMediaMetadata>
{
  visit("aperture", r.aperture);
  visit("cameraMake", r.cameraMake);
  visit("cameraModel", r.cameraModel);
  visit("colorSpace", r.colorSpace);
  visit("exposureBias", r.exposureBias);
  visit("exposureMode", r.exposureMode);
  visit("exposureTime", r.exposureTime);
  visit("flashUsed", r.flashUsed);
  visit("focalLength", r.focalLength);
  visit("height", r.height);
  visit("isoSpeed", r.isoSpeed);
  visit("lens", r.lens);
  visit("location", r.location);
  visit("maxApertureValue", r.maxApertureValue);
  visit("meteringMode", r.meteringMode);
  visit("rotation", r.rotation);
  visit("sensor", r.sensor);
  visit("subjectDistance", r.subjectDistance);
  visit("time", r.time);
  visit("whiteBalance", r.whiteBalance);
  visit("width", r.width);
}

template <class R, class V>
void Fields(R& r, V&& visit)
  requires std::is_same_v<std::remove_const_t<R>, VideoMediaMetadata>
{
  visit("durationMillis", Decimal(r.durationMillis));
  visit("height", r.height);
  visit("width", r.width);
}

template <class R, class V>
void Fields(R& r, V&& visit)
  requires std::is_same_v<std::remove_const_t<R>, User>
{
  visit("displayName", r.displayName);
  visit("emailAddress", r.emailAddress);
  visit("kind", r.kind);
  visit("me", r.me);
  visit("permissionId", r.permissionId);
  visit("photoLink", r.photoLink);
}

template <class R, class V>
void Fields(R& r, V&& visit)
  requires std::is_same_v<std::remove_const_t<R>, PermissionDetail>
{
  visit("inherited", r.inherited);
  visit("inheritedFrom", r.inheritedFrom);
  visit("role", r.role);
  visit("teamDrivePermissionType", r.teamDrivePermissionType);
}

template <class R, class V>
void Fields(R& r, V&& visit)
  requires std::is_same_v<std::remove_const_t<R>, Permission>
{
  visit("allowFileDiscovery", r.allowFileDiscovery);
  visit("displayName", r.displayName);
  visit("domain", r.domain);
  visit("emailAddress", r.emailAddress);
  visit("expirationTime", r.expirationTime);
  visit("id", r.id);
  visit("kind", r.kind);
  visit("photoLink", r.photoLink);
  visit("role", r.role);
  visit("teamDrivePermissionDetails", r.teamDrivePermissionDetails);
  visit("type", r.type);
}

template <class R, class V>
void Fields(R& r, V&& visit)
  requires std::is_same_v<std::remove_const_t<R>, DriveFile>
{
  visit("appProperties", r.appProperties);
  visit("capabilities", r.capabilities);
  visit("contentHints", r.contentHints);
  visit("createdTime", r.createdTime);
  visit("description", r.description);
  visit("explicitlyTrashed", r.explicitlyTrashed);
  visit("fileExtension", r.fileExtension);
  visit("folderColorRgb", r.folderColorRgb);
  visit("fullFileExtension", r.fullFileExtension);
  visit("hasAugmentedPermissions", r.hasAugmentedPermissions);
  visit("hasThumbnail", r.hasThumbnail);
  visit("headRevisionId", r.headRevisionId);
  visit("iconLink", r.iconLink);
  visit("id", r.id);
  visit("imageMediaMetadata", r.imageMediaMetadata);
  visit("isAppAuthorized", r.isAppAuthorized);
  visit("kind", r.kind);
  visit("lastModifyingUser", r.lastModifyingUser);
  visit("md5Checksum", r.md5Checksum);
  visit("mimeType", r.mimeType);
  visit("modifiedByMe", r.modifiedByMe);
  visit("modifiedByMeTime", r.modifiedByMeTime);
  visit("modifiedTime", r.modifiedTime);
  visit("name", r.name);
  visit("originalFilename", r.originalFilename);
  visit("ownedByMe", r.ownedByMe);
  visit("owners", r.owners);
  visit("parents", r.parents);
  visit("permissions", r.permissions);
  visit("properties", r.properties);
  visit("quotaBytesUsed", Decimal(r.quotaBytesUsed));
  visit("shared", r.shared);
  visit("sharedWithMeTime", r.sharedWithMeTime);
  visit("sharingUser", r.sharingUser);
  visit("size", Decimal(r.size));
  visit("spaces", r.spaces);
  visit("starred", r.starred);
  visit("teamDriveId", r.teamDriveId);
  visit("thumbnailLink", r.thumbnailLink);
  visit("thumbnailVersion", Decimal(r.thumbnailVersion));
  visit("trashed", r.trashed);
  visit("trashedTime", r.trashedTime);
  visit("trashingUser", r.trashingUser);
  visit("version", Decimal(r.version));
  visit("videoMediaMetadata", r.videoMediaMetadata);
  visit("viewedByMe", r.viewedByMe);
  visit("viewedByMeTime", r.viewedByMeTime);
  visit("viewersCanCopyContent", r.viewersCanCopyContent);
  visit("webContentLink", r.webContentLink);
  visit("webViewLink", r.webViewLink);
  visit("writersCanShare", r.writersCanShare);
}

}  // namespace context::snapshot_fields
