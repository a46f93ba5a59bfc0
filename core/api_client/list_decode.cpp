// A list answer's text as its list fields and items. Apart from the rest of
// the client: it needs no network code, so the list readers can be built
// and fuzzed alone.
#include "core/api_client/client.hpp"
#include "core/bounded_json.hpp"

namespace quillfen::kube {

Result<ObjectList> decode_list(std::string& body) {
  auto parsed = bounded_json::parse(body);
  if (!parsed) return std::unexpected(Error::decode(std::move(parsed.error())));
  nlohmann::json j = std::move(*parsed);
  std::string().swap(body);  // the text is no longer needed: free it before the caller works
  if (!j.is_object()) return std::unexpected(Error::decode("the answer is not a JSON object"));
  auto items = j.find("items");
  if (items == j.end()) return std::unexpected(Error::decode("the answer is not a list: no items"));
  if (!items->is_array() && !items->is_null())
    return std::unexpected(Error::decode("the list's items are not an array"));
  ObjectList out;
  if (auto it = j.find("apiVersion"); it != j.end() && it->is_string()) out.api_version = *it;
  if (auto it = j.find("kind"); it != j.end() && it->is_string()) out.kind = *it;
  if (auto md = j.find("metadata"); md != j.end() && md->is_object()) {
    if (auto it = md->find("resourceVersion"); it != md->end() && it->is_string())
      out.resource_version = *it;
    if (auto it = md->find("continue"); it != md->end() && it->is_string())
      out.continue_token = *it;
    if (auto it = md->find("remainingItemCount"); it != md->end() && it->is_number_integer())
      out.remaining_item_count = it->get<std::int64_t>();
  }
  if (items->is_array()) out.items = std::move(items->get_ref<nlohmann::json::array_t&>());
  return out;
}

}  // namespace quillfen::kube
