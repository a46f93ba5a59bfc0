// List answers of built-in kinds are joined from texts the store keeps per
// object: they must stay exactly the list value as an API server writes it
// (metadata before items), page by page, and follow every change of an
// object.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/fakecluster/testing/https_client.hpp"

namespace quillfen::fakecluster {
namespace {

using testing::Client;
using testing::Credentials;
using json = nlohmann::json;

std::unique_ptr<FakeCluster> start_small() {
  Options o;
  o.controller = false;
  o.generate = GenerateOptions{3, 40, 4, 2, 0};
  auto c = FakeCluster::start(std::move(o));
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return std::move(*c);
}

// What the list answer must be: the stored objects without apiVersion and
// kind, in the store's order.
json stored_items(const FakeCluster& c, const std::string& api_version, const std::string& kind,
                  const std::string& ns = "") {
  json items = json::array();
  for (auto o : c.list_objects(api_version, kind, ns)) {
    o.erase("apiVersion");
    o.erase("kind");
    items.push_back(std::move(o));
  }
  return items;
}

// A list answer as an API server writes it: kind, apiVersion and metadata
// before the items, each member as its value prints.
std::string server_list_text(const json& body) {
  return fmt::format(R"({{"kind":{},"apiVersion":{},"metadata":{},"items":{}}})",
                     body["kind"].dump(), body["apiVersion"].dump(), body["metadata"].dump(),
                     body["items"].dump());
}

// Every page of `path` (with `limit`, 0 = one page): each body is exactly
// the server's text of its value; the items of all pages together are
// returned.
json read_all_pages(Client& client, const std::string& path, int limit) {
  json items = json::array();
  std::string token;
  for (int page = 0; page < 100; ++page) {
    std::string target = path;
    char sep = path.find('?') == std::string::npos ? '?' : '&';
    if (limit) target += fmt::format("{}limit={}", sep, limit), sep = '&';
    if (!token.empty()) target += fmt::format("{}continue={}", sep, token);
    auto r = client.get(target);
    EXPECT_EQ(r.status, 200) << target << ": " << r.body;
    json body = json::parse(r.body);
    EXPECT_EQ(server_list_text(body), r.body) << target;
    for (auto& item : body["items"]) items.push_back(item);
    token = body["metadata"].value("continue", "");
    if (token.empty()) return items;
  }
  ADD_FAILURE() << "no last page for " << path;
  return items;
}

TEST(FakeClusterListText, AnswersArePrintedListValuesOnEveryPage) {
  auto c = start_small();
  Client admin(*c, Credentials::admin(*c));
  EXPECT_EQ(read_all_pages(admin, "/api/v1/pods", 0), stored_items(*c, "v1", "Pod"));
  EXPECT_EQ(read_all_pages(admin, "/api/v1/pods", 7), stored_items(*c, "v1", "Pod"));
  EXPECT_EQ(read_all_pages(admin, "/api/v1/namespaces/team-001/pods", 5),
            stored_items(*c, "v1", "Pod", "team-001"));
  EXPECT_EQ(read_all_pages(admin, "/api/v1/nodes", 1), stored_items(*c, "v1", "Node"));
  EXPECT_EQ(read_all_pages(admin, "/apis/apps/v1/deployments", 3),
            stored_items(*c, "apps/v1", "Deployment"));
  EXPECT_EQ(read_all_pages(admin, "/api/v1/namespaces/nobody/pods", 5), json::array());

  // The list's own members, first page of a paged list.
  auto first = json::parse(admin.get("/api/v1/pods?limit=7").body);
  EXPECT_EQ(first["kind"], "PodList");
  EXPECT_EQ(first["apiVersion"], "v1");
  EXPECT_EQ(first["metadata"]["remainingItemCount"], 33);
  EXPECT_EQ(first["metadata"]["resourceVersion"], std::to_string(c->resource_version()));
}

TEST(FakeClusterListText, SelectedPagesHoldOnlyMatchingObjects) {
  auto c = start_small();
  Client admin(*c, Credentials::admin(*c));
  auto all = stored_items(*c, "v1", "Pod");
  json running = json::array();
  for (const auto& o : all)
    if (o["status"].value("phase", "") == "Running") running.push_back(o);
  ASSERT_FALSE(running.empty());
  EXPECT_EQ(read_all_pages(admin, "/api/v1/pods?fieldSelector=status.phase%3DRunning", 4), running);
  auto page =
      json::parse(admin.get("/api/v1/pods?fieldSelector=status.phase%3DRunning&limit=2").body);
  EXPECT_FALSE(page["metadata"].contains("remainingItemCount"));
}

TEST(FakeClusterListText, ListsFollowChangesAndDeletions) {
  auto c = start_small();
  Client admin(*c, Credentials::admin(*c));
  auto before = read_all_pages(admin, "/api/v1/namespaces/team-001/pods", 0);
  ASSERT_GE(before.size(), 2u);
  const std::string changed = before[0]["metadata"]["name"];
  const std::string removed = before[1]["metadata"]["name"];

  auto object = *c->get_object("v1", "Pod", "team-001", changed);
  object["metadata"]["labels"]["touched"] = "yes";
  ASSERT_TRUE(c->put_object(object).has_value());
  ASSERT_TRUE(c->delete_object("v1", "Pod", "team-001", removed));

  auto after = read_all_pages(admin, "/api/v1/namespaces/team-001/pods", 0);
  EXPECT_EQ(after, stored_items(*c, "v1", "Pod", "team-001"));
  EXPECT_EQ(after.size(), before.size() - 1);
  EXPECT_EQ(after[0]["metadata"]["labels"]["touched"], "yes");
}

std::string gunzip(const std::string& packed) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out(packed.size() * 50 + 1024, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// As an API server does, an answer of more than 128 KiB is packed with gzip
// for a client whose Accept-Encoding has gzip as one of its tokens, and
// only then; small answers never are.
TEST(FakeClusterListText, LargeAnswersArePackedForClientsThatAcceptGzip) {
  auto c = start_small();
  for (int i = 0; i < 80; ++i) {
    ASSERT_TRUE(c->put_object(
        {{"apiVersion", "v1"},
         {"kind", "ConfigMap"},
         {"metadata", {{"name", fmt::format("big-{}", i)}, {"namespace", "team-001"}}},
         {"data", {{"v", std::string(2000, 'a' + i % 26)}}}}));
  }
  Client admin(*c, Credentials::admin(*c));
  const std::string list = "/api/v1/namespaces/team-001/configmaps";
  const auto plain = admin.get(list);
  ASSERT_EQ(plain.status, 200);
  ASSERT_GT(plain.body.size(), 128u * 1024);
  EXPECT_EQ(plain.content_encoding, "");
  for (const char* accepted : {"gzip", "br, gzip", " deflate ,gzip "}) {
    admin.set_accept_encoding(accepted);
    const auto packed = admin.get(list);
    EXPECT_EQ(packed.content_encoding, "gzip") << accepted;
    EXPECT_LT(packed.body.size(), plain.body.size() / 4) << accepted;
    EXPECT_EQ(json::parse(gunzip(packed.body))["items"], json::parse(plain.body)["items"]);
  }
  for (const char* refused : {"deflate", "gzip;q=1", "x-gzip"}) {
    admin.set_accept_encoding(refused);
    EXPECT_EQ(admin.get(list).content_encoding, "") << refused;
  }
  admin.set_accept_encoding("gzip");
  const auto small = admin.get(list + "?limit=5");
  EXPECT_EQ(small.content_encoding, "");
  EXPECT_TRUE(json::parse(small.body).contains("items"));
}

}  // namespace
}  // namespace quillfen::fakecluster
