// Draw order of a scene's pieces: by priority class, then by a per-frame sort distance.
#pragma once

#include <functional>
#include <vector>

class RenderQueueObjectPart {
 public:
  virtual void Render() = 0;
  virtual void UpdateSortKey() = 0;

  int m_nPriority = 0;       // lower draws earlier
  float m_fSortDistance = 0;  // within a priority, lower draws earlier

 protected:
  ~RenderQueueObjectPart() = default;
};

class RenderQueueObject {
 public:
  virtual unsigned GetNumParts() = 0;
  virtual RenderQueueObjectPart* GetPart(unsigned index) = 0;

 protected:
  ~RenderQueueObject() = default;
};

class RenderQueue {
 public:
  void AddObject(RenderQueueObject* pObject);
  void RemoveObject(RenderQueueObject* pObject);
  void Render();
  // The same order, with `between` run once before the first part whose priority is at least
  // `priority` (or after the last part when there is none).
  void Render(int priority, const std::function<void()>& between);
  static bool ComparePartOrder(const RenderQueueObjectPart* a, const RenderQueueObjectPart* b);

  const std::vector<RenderQueueObjectPart*>& GetParts() const { return m_Parts; }

 private:
  std::vector<RenderQueueObjectPart*> m_Parts;
};
