#pragma once
// The in-cluster history collector as one manifest: a namespace, a
// PostgreSQL database, the rule engine vrox that samples pods and nodes into
// it (and, when logs are kept, a second vrox that streams pod logs), and the
// collector with the HTTP bridge that the application reads through a
// port-forward. The text is compiled in (assets/core/collector.yaml) with a
// few insertion points; everything here is pure and never fails: an unusable
// image or pull-secret name falls back or drops without a message (the
// settings window marks both fields itself).
//
// `collector_install` (manifest): `CollectorOptions` (the settings' own type), `CollectorCredentials`,
// `build_collector_manifest`, `render_manifest` (the two secrets base64 in the Secrets' data),
// `manifest_preview` ("<generated at install>" in their place), `default_collector_image`,
// `collector_image`, `is_valid_image_ref`, `is_valid_secret_name`. The image and the pull
// secret are written as quoted scalars, like every value put in, so no reference can change
// what a document says.
#include <optional>
#include <string>
#include <string_view>

#include "core/settings/settings.hpp"

namespace quillfen::collector_install {

inline constexpr std::string_view kNamespace = "quillfen";
inline constexpr std::string_view kPartOfLabel = "app.kubernetes.io/part-of";
inline constexpr std::string_view kBridgeSecret = "quillfen-bridge";
inline constexpr std::string_view kPostgresSecret = "quillfen-postgres";
inline constexpr std::string_view kLogStream = "quillfen-vrox-logs";
inline constexpr std::string_view kHistoryVolume = "data-quillfen-postgres-0";
inline constexpr std::string_view kDatabaseImage = "postgres:18-alpine";
inline constexpr std::string_view kRuleEngineImage = "lintar/vrox:v0.58.0";
inline constexpr std::string_view kGeneratedAtInstall = "<generated at install>";

// What the user chose in the collector section: an image pull Secret in
// namespace quillfen, and whether the log stream runs too. One type with the
// settings' own, which read it from the stored choices.
using CollectorOptions = settings::CollectorOptions;

// The two generated secrets: never shown, logged or put in an error text.
struct CollectorCredentials {
  std::string token;     // the bridge's bearer token ("quillfen_" and 64 hex digits when fresh)
  std::string password;  // the database password
  bool operator==(const CollectorCredentials&) const = default;
};

// The manifest with `token_text` and `password_text` placed as they are
// into the Secrets' data.
std::string build_collector_manifest(const std::optional<std::string>& image,
                                     const CollectorOptions& options, std::string_view token_text,
                                     std::string_view password_text);
// The manifest to apply: the credentials base64-encoded.
std::string render_manifest(const std::optional<std::string>& image, const CollectorOptions& options,
                            const CollectorCredentials& credentials);
// The manifest to show or to read object names from.
std::string manifest_preview(const std::optional<std::string>& image, const CollectorOptions& options);

// The configured repository, a colon and the program's version.
std::string default_collector_image();
// The configured repository, a colon and `version` (both trimmed).
std::string collector_image(std::string_view version);

// 1 to 512 bytes of ASCII letters, digits and - . / : @ _.
bool is_valid_image_ref(std::string_view text);
// 1 to 253 bytes; parts between dots non-empty, of a-z 0-9 -, neither
// beginning nor ending with -.
bool is_valid_secret_name(std::string_view text);

}  // namespace quillfen::collector_install
