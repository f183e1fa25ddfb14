#include "client/env/env.h"

#include "client/helper/stop/stop.h"
#include "platform/fs/fs.h"
#include "platform/sys/user.h"

namespace env {

EnvConfig newConfig(std::string native_host_id, std::string allowed_extension_id,
                    std::string cache_folder_name) {
  return EnvConfig{std::move(native_host_id), std::move(allowed_extension_id),
                   std::move(cache_folder_name)};
}

const std::map<std::string, EnvConfig>& Table() {
  static const std::map<std::string, EnvConfig> table = {
      {"test", newConfig("com.kelvra.corvadesk.test", "_", ".corvadesk-test")},
      {"dev",
       newConfig("com.kelvra.corvadesk.dev", "bfokcjpamenhgldiobmfpcaejkhgnlid", ".corvadesk-dev")},
      {"staging", newConfig("com.kelvra.corvadesk.staging", "ghpadkmnjeoblfciapgkndhmebjolcfa",
                            ".corvadesk-staging")},
      {"internal", newConfig("com.kelvra.corvadesk.internal", "lenjfobcgpaidkhmnfejcbpoagldhkim",
                             ".corvadesk-internal")},
      {"preprod", newConfig("com.kelvra.corvadesk.preprod", "omibgdlfkcpnhjaemdbkfogicplhjean",
                            ".corvadesk-preprod")},
      {"prod", newConfig("com.kelvra.corvadesk", "pjhcnaoblgemdkfipbachnolgjedmkfa", ".corvadesk")},
  };
  return table;
}

Env NewEnv(std::string name, std::string version) {
  if (name.empty()) name = "dev";
  if (version.empty()) version = "dev";
  auto row = Table().find(name);
  if (row == Table().end()) stop::AtOnce("Env " + name + " is not a recognized");

  // Every later step needs an absolute cache folder; without a home folder there is none.
  auto home = platform::HomeFolder();
  if (!home) stop::AtOnce("Cannot find the user's home folder: " + home.error().text);

  Env e;
  static_cast<EnvConfig&>(e) = row->second;
  e.CacheFolderPath = platform::JoinPath({*home, row->second.cacheFolderName});
  e.Env = name;
  e.Version = version;
  // A failure shows in the first step that writes into the folder (the log file).
  (void)platform::MakeDirs(e.CacheFolderPath, 0700);
  return e;
}

std::string Format(const Env& e) {
  return "{{" + e.NativeHostId + " " + e.AllowedExtensionId + " " + e.cacheFolderName + "} " +
         e.CacheFolderPath + " " + e.Env + " " + e.Version + "}";
}

}  // namespace env
