/*
 * Looks up SVG pictures compiled into the program and draws them through ImGui. Interface icons
 * are found by enum index, kind badges by a text stem that is first worked out from whatever form
 * of the kind name the caller has. Both lookups end in an ImageSource, whose URI and bytes go to
 * ui::texture when something is drawn. Interface icons are requested as masks and tinted, while
 * badges and the logo keep their own colours. Without a texture nothing is painted, but the items
 * that take part in layout keep their space.
 */
#include "app/ui/icons.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "app/ui/capture.hpp"
#include "app/ui/textures.hpp"
#include "core/embedded.hpp"

// An asset has to be declared here before a table below can take a view of it, so a new picture
// needs a line here and a row in its table. Hyphens in a stem become underscores in the symbol:
// "c-role" is declared as c_role.
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_clock_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_close_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_cube_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_delete_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_download_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_email_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_event_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_follow_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_hide_all_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_info_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_kubernetes_helm_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_kubernetes_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_link_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_log_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_metrics_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_minus_circle_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_namespace_cube_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_namespace_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_page_down_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_page_up_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_plus_circle_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_plus_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_refresh_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_scale_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_settings_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_show_all_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_stream_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_terminal_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_unlink_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_icons_yaml_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_cm_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_ds_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_ep_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_ns_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_pv_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_rb_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_rs_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_sa_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_sc_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_crb_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_crd_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_hpa_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_ing_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_job_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_pod_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_psp_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_pvc_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_sts_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_svc_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_vol_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_node_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_role_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_user_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_group_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_quota_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_c_role_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_deploy_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_limits_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_netpol_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_secret_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_cronjob_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_default_svg)
QUILLFEN_DECLARE_ASSET(quillfen_asset_kube_kubernetes_svg)

namespace quillfen::widgets {
namespace {

// One row of either table. Both members are views that own nothing; the stems point at string
// literals, so they can be handed out for the whole run of the program.
struct Entry {
  std::string_view stem;
  std::string_view bytes;
};

// Rows are found by position, not by stem, so they must stand in exactly the order of the Icon
// enumerators. Icon::Cube has the value 2 and therefore takes the third row. A swapped pair would
// still compile and show the wrong pictures. A row too many fails to compile, whereas a missing
// one leaves an empty entry at the end.
const std::array<Entry, kIconCount>& icon_table() {
  static const std::array<Entry, kIconCount> table{{
      {"clock", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_clock_svg)},
      {"close", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_close_svg)},
      {"cube", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_cube_svg)},
      {"delete", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_delete_svg)},
      {"download", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_download_svg)},
      {"email", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_email_svg)},
      {"event", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_event_svg)},
      {"follow", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_follow_svg)},
      {"hide_all", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_hide_all_svg)},
      {"info", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_info_svg)},
      {"kubernetes_helm", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_kubernetes_helm_svg)},
      {"kubernetes", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_kubernetes_svg)},
      {"link", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_link_svg)},
      {"log", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_log_svg)},
      {"metrics", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_metrics_svg)},
      {"minus_circle", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_minus_circle_svg)},
      {"namespace_cube", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_namespace_cube_svg)},
      {"namespace", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_namespace_svg)},
      {"page_down", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_page_down_svg)},
      {"page_up", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_page_up_svg)},
      {"plus_circle", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_plus_circle_svg)},
      {"plus", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_plus_svg)},
      {"refresh", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_refresh_svg)},
      {"scale", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_scale_svg)},
      {"settings", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_settings_svg)},
      {"show_all", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_show_all_svg)},
      {"stream", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_stream_svg)},
      {"terminal", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_terminal_svg)},
      {"unlink", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_unlink_svg)},
      {"yaml", QUILLFEN_ASSET_VIEW(quillfen_asset_icons_yaml_svg)},
  }};
  return table;
}

// Searched by stem, so the order of the rows carries no meaning here. Each stem that
// kind_icon_stem can return needs a row, including "default"; "kubernetes" is there for the logo
// only and is never the result of a kind lookup.
const std::vector<Entry>& kube_table() {
  static const std::vector<Entry> table{
      {"cm", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_cm_svg)},
      {"ds", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_ds_svg)},
      {"ep", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_ep_svg)},
      {"ns", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_ns_svg)},
      {"pv", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_pv_svg)},
      {"rb", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_rb_svg)},
      {"rs", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_rs_svg)},
      {"sa", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_sa_svg)},
      {"sc", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_sc_svg)},
      {"crb", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_crb_svg)},
      {"crd", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_crd_svg)},
      {"hpa", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_hpa_svg)},
      {"ing", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_ing_svg)},
      {"job", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_job_svg)},
      {"pod", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_pod_svg)},
      {"psp", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_psp_svg)},
      {"pvc", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_pvc_svg)},
      {"sts", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_sts_svg)},
      {"svc", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_svc_svg)},
      {"vol", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_vol_svg)},
      {"node", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_node_svg)},
      {"role", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_role_svg)},
      {"user", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_user_svg)},
      {"group", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_group_svg)},
      {"quota", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_quota_svg)},
      {"c-role", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_c_role_svg)},
      {"deploy", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_deploy_svg)},
      {"limits", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_limits_svg)},
      {"netpol", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_netpol_svg)},
      {"secret", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_secret_svg)},
      {"cronjob", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_cronjob_svg)},
      {"default", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_default_svg)},
      {"kubernetes", QUILLFEN_ASSET_VIEW(quillfen_asset_kube_kubernetes_svg)},
  };
  return table;
}

// Compares the stems one after another, which is enough for a table this short. The match is exact
// and case-sensitive, and an unknown stem gives an empty view.
std::string_view kube_bytes(std::string_view stem) {
  for (const auto& e : kube_table())
    if (e.stem == stem) return e.bytes;
  return {};
}

// Rounds a size to whole pixels and keeps it at 1 or more, so a texture is never requested with a
// zero side: 13.6 becomes 14, 14 stays 14 and 0.2 becomes 1.
int px(float points) {
  return std::max(1, static_cast<int>(points + 0.5f));
}

}  // namespace

// The index is not checked, so the value must be one of the declared enumerators. The returned
// view stays valid because the table is static.
std::string_view icon_stem(Icon icon) {
  return icon_table()[static_cast<std::size_t>(icon)].stem;
}

ImageSource icon_source(Icon icon) {
  const auto& e = icon_table()[static_cast<std::size_t>(icon)];
  return {"bytes://../assets/icons/" + std::string(e.stem) + ".svg", e.bytes};
}

IconImage icon_image(Icon icon) {
  // The tint is copied from the palette in use at this moment. An IconImage kept across a palette
  // change would go on using the old colour, so build it anew when drawing.
  return {icon_source(icon), ImVec2(14, 14), palette::current_palette().muted, icon_stem(icon)};
}

bool IconImage::draw() const {
  // Rasterised as a white mask, so the tint decides the colour, also for
  // the icons drawn with black strokes.
  auto tex = ui::texture(source.uri, source.bytes, px(size.x), px(size.y), true);
  // The placeholder has the size of the icon, so the items after it stay where they would be with
  // the picture present.
  if (!tex) {
    ImGui::Dummy(size);
    return false;
  }
  ImGui::Image(*tex, size, ImVec2(0, 0), ImVec2(1, 1), tint.vec4());
  // Recorded only after the image has been submitted, so an icon without a texture does not turn
  // up in a capture as drawn.
  capture::icon(name);
  return true;
}

// Leaves the ImGui cursor alone and reserves no space, so the caller must have made room already,
// as button does with its invisible item. Nothing is drawn or recorded when there is no texture.
void IconImage::paint(ImDrawList* list, ImVec2 at) const {
  if (auto tex = ui::texture(source.uri, source.bytes, px(size.x), px(size.y), true)) {
    // AddImage takes two opposite corners rather than a size: a 14 x 14 icon painted at (100, 50)
    // ends at (114, 64).
    list->AddImage(*tex, at, ImVec2(at.x + size.x, at.y + size.y), ImVec2(0, 0), ImVec2(1, 1),
                   tint.u32());
    capture::icon(name);
  }
}

// Combines an invisible item, which handles the mouse, with a hand-painted background and icon. A
// missing texture therefore leaves the button clickable, though nothing shows in its place. ImGui
// asserts that an invisible button has no zero side, so size must be non-zero in both directions.
bool IconImage::button(std::string_view id, std::string_view hover) const {
  // The item below is called "icon" in every button, so only this pushed id tells two buttons in
  // one window apart. Passing begin and end means the view needs no terminating zero.
  ImGui::PushID(id.data(), id.data() + id.size());
  // Read before the button is submitted, because submitting it moves the cursor on and the
  // painting below needs the item's own corner.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("icon", size);
  const bool hovered = ImGui::IsItemHovered();
  // Painted before the icon so that it lies underneath. It reaches 2 points beyond each edge, 18 x
  // 18 for a 14 x 14 icon, while the area that reacts to the mouse stays at the icon's size.
  if (hovered)
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(pos.x - 2, pos.y - 2),
                                              ImVec2(pos.x + size.x + 2, pos.y + size.y + 2),
                                              palette::current_palette().bg2.u32(), 4);
  paint(ImGui::GetWindowDrawList(), pos);
  if (hovered && !hover.empty()) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(hover.data(), hover.data() + hover.size());
    ImGui::EndTooltip();
  }
  // Must balance the PushID above on every path, so an early return may not be added in between.
  ImGui::PopID();
  return clicked;
}

// Reduces the name to a lower-case singular and looks that up. "Pods" becomes "pod", and
// "Ingresses" becomes "ingress" and then gives "ing". The result points at a literal, never at the
// local string, so it outlives the call.
std::string_view kind_icon_stem(std::string_view kind) {
  std::string s(kind);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char can hold for bytes outside ASCII.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Plurals of words in -ss lose "es" here: "storageclasses" becomes "storageclass". The next step
  // leaves a final "ss" alone, so the word is not cut twice.
  if (s.size() >= 4 && s.ends_with("sses")) s.resize(s.size() - 2);
  if (s.ends_with("s") && !s.ends_with("ss")) {
    if (s == "s")
      s.clear();
    else if (s != "ds" && s != "rs" && s != "ns" && s != "sts" && s != "limits")
      s.pop_back();
  }
  // Keys have the form the steps above leave behind. Only the s is cut from "networkpolicies",
  // hence the odd key "networkpolicie" beside "networkpolicy". A new kind whose plural ends in
  // -ies needs both spellings too.
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"po", "pod"},
      {"pod", "pod"},
      {"deploy", "deploy"},
      {"deployment", "deploy"},
      {"sts", "sts"},
      {"statefulset", "sts"},
      {"ds", "ds"},
      {"daemonset", "ds"},
      {"rs", "rs"},
      {"replicaset", "rs"},
      {"job", "job"},
      {"cj", "cronjob"},
      {"cronjob", "cronjob"},
      {"svc", "svc"},
      {"service", "svc"},
      {"ep", "ep"},
      {"endpoint", "ep"},
      {"endpointslice", "ep"},
      {"ing", "ing"},
      {"ingress", "ing"},
      {"cm", "cm"},
      {"configmap", "cm"},
      {"secret", "secret"},
      {"pvc", "pvc"},
      {"persistentvolumeclaim", "pvc"},
      {"pv", "pv"},
      {"persistentvolume", "pv"},
      {"vol", "vol"},
      {"volume", "vol"},
      {"sc", "sc"},
      {"storageclass", "sc"},
      {"ns", "ns"},
      {"namespace", "ns"},
      {"no", "node"},
      {"node", "node"},
      {"sa", "sa"},
      {"serviceaccount", "sa"},
      {"role", "role"},
      {"rb", "rb"},
      {"rolebinding", "rb"},
      {"c-role", "c-role"},
      {"clusterrole", "c-role"},
      {"crb", "crb"},
      {"clusterrolebinding", "crb"},
      {"user", "user"},
      {"group", "group"},
      {"hpa", "hpa"},
      {"horizontalpodautoscaler", "hpa"},
      {"crd", "crd"},
      {"customresourcedefinition", "crd"},
      {"netpol", "netpol"},
      {"networkpolicy", "netpol"},
      {"networkpolicie", "netpol"},
      {"quota", "quota"},
      {"resourcequota", "quota"},
      {"limits", "limits"},
      {"limitrange", "limits"},
      {"psp", "psp"},
      {"podsecuritypolicy", "psp"},
      {"podsecuritypolicie", "psp"},
  };
  for (const auto& [name, stem] : table)
    if (name == s) return stem;
  return "default";
}

ImageSource kind_icon(std::string_view kind) {
  std::string_view stem = kind_icon_stem(kind);
  // Every stem the lookup can give, "default" included, has a row in kube_table, so an unknown
  // kind still gets a picture.
  return {"bytes://../assets/kube/" + std::string(stem) + ".svg", kube_bytes(stem)};
}

ImageSource kubernetes_logo() {
  return {"bytes://../assets/kube/kubernetes.svg", kube_bytes("kubernetes")};
}

bool draw_image(const ImageSource& source, ImVec2 size) {
  // Requests twice the drawn size, so a badge of 20 x 20 points is rasterised at 40 x 40 pixels
  // and scaled down when shown. The last argument is false, unlike for the icons, which keeps the
  // picture's own colours.
  auto tex = ui::texture(source.uri, source.bytes, px(size.x * 2), px(size.y * 2), false);
  if (!tex) {
    ImGui::Dummy(size);
    return false;
  }
  ImGui::Image(*tex, size);
  return true;
}

}  // namespace quillfen::widgets
