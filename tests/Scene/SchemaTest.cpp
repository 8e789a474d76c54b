// The generated pack classes: field numbers and wire types as the packs write them, unknown and
// mistyped fields, the packed and unpacked matrix, and the required fields of every record.
#include <gtest/gtest.h>

#include <string>

#include "PackBuilder.h"
#include "Scene/Scene.pb.h"

namespace hmtest {
namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(char(c));
  return s;
}

TEST(PackSchema, WireFormOfTheRecords) {
  struct {
    const char* what;
    std::string bytes;
    bool initialized;
  } cases[] = {
      {"empty content", "", true},
      // GeomObject with field 2 (unused) beside a complete object: kept as unknown.
      {"geomObject field 2", Bytes({0x1a, 0x07, 0x0a, 0x03, 0x0a, 0x01, 'A', 0x10, 0x05}), true},
      // Light type 3: unknown value, the type stays unset and the record incomplete.
      {"light type 3", Bytes({0x22, 0x07, 0x0a, 0x03, 0x0a, 0x01, 'L', 0x10, 0x03}), false},
      // A later mesh frame's mesh without indices.
      {"mesh without indices",
       Bytes({0x1a, 0x0f, 0x0a, 0x03, 0x0a, 0x01, 'A', 0x1a, 0x08, 0x08, 0x00, 0x12, 0x04, 0x18, 0x00, 0x22, 0x00}), true},
      {"mesh without vertices", Bytes({0x1a, 0x0d, 0x0a, 0x03, 0x0a, 0x01, 'A', 0x1a, 0x06, 0x08, 0x00, 0x12, 0x02, 0x18, 0x00}),
       false},
  };
  for (const auto& c : cases) {
    ScenePack::Scene pack;
    EXPECT_TRUE(pack.ParsePartialFromString(c.bytes)) << c.what;
    EXPECT_EQ(pack.IsInitialized(), c.initialized) << c.what;
    ScenePack::Scene checked;
    EXPECT_EQ(checked.ParseFromString(c.bytes), c.initialized) << c.what;
  }
  ScenePack::Scene unknown;
  unknown.ParseFromString(cases[1].bytes);
  EXPECT_EQ(unknown.geomobject(0).GetReflection()->GetUnknownFields(unknown.geomobject(0)).field_count(), 1);
  ScenePack::Scene light;
  light.ParsePartialFromString(cases[2].bytes);
  ASSERT_EQ(light.light_size(), 1);
  EXPECT_FALSE(light.light(0).has_type());
  EXPECT_EQ(light.light(0).GetReflection()->GetUnknownFields(light.light(0)).field(0).varint(), 3u);
}

TEST(PackSchema, FieldNumbersAndDefaults) {
  ScenePack::Scene pack;
  ScenePack::Material* m = AddMaterial(&pack, "M");
  ScenePack::Light* l = AddLight(&pack, "L");
  l->clear_range();
  l->clear_attenconst();
  EXPECT_EQ(m->alpharef(), 0);
  EXPECT_EQ(l->range(), 0);
  EXPECT_EQ(l->attenconst(), 0);
  EXPECT_EQ(pack.environment().ambient().r(), 0);  // absent sub-message reads as its default
  EXPECT_FALSE(pack.has_environment());
  // The matrix values go unpacked: tag 0x0d and four bytes each.
  ScenePack::Matrix matrix;
  matrix.add_values(1.0f);
  matrix.add_values(2.0f);
  std::string bytes;
  matrix.SerializeToString(&bytes);
  EXPECT_EQ(bytes.size(), 10u);
  EXPECT_EQ(bytes[0], 0x0d);
  EXPECT_EQ(bytes[5], 0x0d);
  // Packed values (tag 0x0a) read alike; a length that is no multiple of 4 does not parse.
  ScenePack::Matrix packed;
  ASSERT_TRUE(packed.ParseFromString(Bytes({0x0a, 0x08}) + bytes.substr(1, 4) + bytes.substr(6, 4)));
  EXPECT_EQ(packed.values_size(), 2);
  EXPECT_EQ(packed.values(1), 2.0f);
  EXPECT_FALSE(packed.ParseFromString(Bytes({0x0a, 0x03, 0, 0, 0})));
  EXPECT_EQ(ScenePack::Scene::descriptor()->field_count(), 7);
  EXPECT_EQ(ScenePack::GeomObject::descriptor()->FindFieldByNumber(2), nullptr);
  EXPECT_EQ(ScenePack::GeomObject::descriptor()->FindFieldByNumber(3)->name(), "meshFrame");
  EXPECT_EQ(ScenePack::Light::descriptor()->FindFieldByNumber(13)->name(), "excludedObject");
  EXPECT_EQ(ScenePack::Light::Type_descriptor()->value_count(), 3);
  EXPECT_EQ(ScenePack::Light::DIRECTIONAL, 2);
}

}  // namespace
}  // namespace hmtest
