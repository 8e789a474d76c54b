// Builds scene-pack records for tests through the generated classes.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "D3DX9/D3DX9Math.h"
#include "Scene/Scene.pb.h"

namespace hmtest {

// Reads sixteen consecutive floats from _11, row by row, so a translation ends up in values 12 to
// 14. Clearing first lets a second call replace the matrix instead of growing it to 32 values.
inline void SetMatrix(ScenePack::Matrix* m, const D3DXMATRIX& value) {
  m->clear_values();
  for (int i = 0; i < 16; ++i) m->add_values((&value._11)[i]);
}

inline D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

// Appends a key and never sorts, so keys stay in the order of the calls.
inline void AddKey(ScenePack::ObjectProperties* p, int timeMs, const D3DXMATRIX& m) {
  ScenePack::MatrixFrame* f = p->add_matrixframe();
  f->set_time(timeMs);
  SetMatrix(f->mutable_matrix(), m);
}

// Call it once per record: a second call would append another key at time 0. An empty parent
// leaves the parent field unset rather than storing an empty name.
inline void SetProperties(ScenePack::ObjectProperties* p, const std::string& name, const std::string& parent = "",
                          const D3DXMATRIX& local = Translation(0, 0, 0)) {
  p->set_name(name);
  if (!parent.empty()) p->set_parentname(parent);
  AddKey(p, 0, local);
}

inline void SetColor(ScenePack::Color* c, float r, float g, float b, float a) {
  c->set_r(r);
  c->set_g(g);
  c->set_b(b);
  c->set_a(a);
}

// Vertices of FVF 0x112 (position, normal, one texture set): 32 bytes each.
struct PNTVertex {
  // Eight packed floats in the order the vertex format lays them out. The struct is copied byte
  // for byte into the record, so reordering or adding a field breaks the meshes.
  float x, y, z, nx, ny, nz, u, v;
};

// The caller must keep vertexBytes equal to numVertices times the stride of fvf; nothing here
// compares them.
inline void SetMeshData(ScenePack::Mesh* mesh, DWORD fvf, const void* vertices, size_t vertexBytes, int numVertices,
                        const std::vector<WORD>& indices) {
  mesh->set_vertexformat(int(fvf));
  mesh->set_numvertices(numVertices);
  // The explicit length is needed because float data contains zero bytes, which would end a plain
  // C string early.
  mesh->set_vertices(std::string(static_cast<const char*>(vertices), vertexBytes));
  // Without indices both index fields stay unset, which makes the mesh non-indexed.
  if (!indices.empty()) {
    mesh->set_numindices(int(indices.size()));
    mesh->set_indices(std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * 2));
  }
}

// A quad of two triangles in the xy plane from (x0, y0) to (x1, y1) at depth z, facing -z.
inline void SetQuadMesh(ScenePack::Mesh* mesh, const std::string& material, float x0, float y0, float x1, float y1,
                        float z = 0) {
  // With x0 < x1 and y0 < y1 the corners run lower left, upper left, upper right, lower right.
  // Texture v is 0 at y1, so the top of the image is at the top of the quad.
  const PNTVertex v[4] = {{x0, y0, z, 0, 0, -1, 0, 1},
                          {x0, y1, z, 0, 0, -1, 0, 0},
                          {x1, y1, z, 0, 0, -1, 1, 0},
                          {x1, y0, z, 0, 0, -1, 1, 1}};
  // Both triangles share the diagonal from corner 0 to corner 2 and wind clockwise for a viewer on
  // the -z side. The data is 4 * 32 = 128 bytes.
  SetMeshData(mesh, 0x112, v, sizeof(v), 4, {0, 1, 2, 0, 2, 3});
  if (!material.empty()) mesh->set_materialname(material);
}

// The quad spans -1 to 1 around the object's own origin. The pack owns the returned record, so a
// test can go on editing it in place.
inline ScenePack::GeomObject* AddQuadObject(ScenePack::Scene* pack, const std::string& name,
                                            const std::string& parent, const std::string& material,
                                            const D3DXMATRIX& local = Translation(0, 0, 0)) {
  ScenePack::GeomObject* g = pack->add_geomobject();
  SetProperties(g->mutable_object(), name, parent, local);
  ScenePack::MeshFrame* f = g->add_meshframe();
  f->set_time(0);
  SetQuadMesh(f->add_mesh(), material, -1, -1, 1, 1);
  return g;
}

// Only the constant attenuation term is set, so a point light does not weaken with distance inside
// its range. Callers change the defaults through the returned record, which the pack owns.
inline ScenePack::Light* AddLight(ScenePack::Scene* pack, const std::string& name,
                                  ScenePack::Light::Type type = ScenePack::Light::POINT,
                                  const D3DXMATRIX& local = Translation(0, 0, 0)) {
  ScenePack::Light* l = pack->add_light();
  SetProperties(l->mutable_object(), name, "", local);
  l->set_type(type);
  SetColor(l->mutable_diffuse(), 1, 1, 1, 1);
  SetColor(l->mutable_specular(), 1, 1, 1, 1);
  SetColor(l->mutable_ambient(), 0, 0, 0, 1);
  l->set_range(100);
  l->set_attenconst(1);
  return l;
}

// Adds no texture maps; a test that draws the material attaches them through the returned record.
inline ScenePack::Material* AddMaterial(ScenePack::Scene* pack, const std::string& name) {
  ScenePack::Material* m = pack->add_material();
  m->set_name(name);
  SetColor(m->mutable_diffuse(), 1, 1, 1, 1);
  SetColor(m->mutable_ambient(), 1, 1, 1, 1);
  SetColor(m->mutable_specular(), 0, 0, 0, 1);
  SetColor(m->mutable_emissive(), 0, 0, 0, 1);
  m->set_power(1);
  m->set_twosided(false);
  return m;
}

inline ScenePack::Camera* AddCamera(ScenePack::Scene* pack, const std::string& name, const D3DXMATRIX& local,
                                    const D3DXMATRIX& projection) {
  ScenePack::Camera* c = pack->add_camera();
  SetProperties(c->mutable_object(), name, "", local);
  SetMatrix(c->mutable_projectionmatrix(), projection);
  return c;
}

}  // namespace hmtest
