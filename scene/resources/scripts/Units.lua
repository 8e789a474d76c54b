-- The units of the scene: the family of four (the children walk about the garden, the parents
-- sit on the bench and now and then stand up to hug), the dog that sits and eats, and the
-- rabbits that hop about the lawn. Everyone stays on the walk surface.

UnitSurface = "Walk_surface_01"
LoadSurface = false
SaveSurface = false
WidthCells = 200
HeightCells = 200

-- Names a unit may carry in the units pack: its root dummy, then its geometry.
local function FirstObject(scene, names)
  for _, name in ipairs(names) do
    if scene:HasObject(name) then return name end
  end
  return nil
end

local function Candidates(name)
  return {
    dummy = {name .. "_dummy", name .. "_Dummy", name .. "_root", name},
    mesh = {name .. "_mesh", name .. "_Mesh", name .. "_body", name .. "_Body", name},
  }
end

-- Adds a unit when the pack has its objects; nil (quietly) when it has not.
local function AddUnit(manager, name, unitName, behaviour)
  local scene = MainScene
  if not scene then return nil end
  local c = Candidates(name)
  local dummy, mesh = FirstObject(scene, c.dummy), FirstObject(scene, c.mesh)
  if not dummy or not mesh then return nil end
  return manager:AddUnit(dummy, mesh, unitName or name, behaviour)
end

-- The pack's people and animals face their local +y; a unit's own frame looks along its local
-- -y, so walkers are turned half round about their up axis.
local FacingTurn = 180
-- Keyframes run at 30 a second: the people stand over frames 0 to 30 and walk over 30 to 60, the
-- rabbit hops over 0 to 18 and rests over 18 to 48. A stride is the distance one cycle carries
-- the body: the walk's planted foot moves back 0.9 m over its cycle (tools/walkcycle.py), so a
-- walker moving at that many metres a second keeps its foot where it is planted.
local Cycles = {
  person = {move = {30, 60}, rest = {0, 30}, stride = 0.9},
  rabbit = {move = {0, 18}, rest = {18, 48}, stride = 1.2},
}

-- The walk and rest animations of a unit whose armature is in the pack (clones included).
local function AddCycles(unit, base, cycle)
  local root = unit:GetRootDummyName()
  local postfix = string.sub(root, #base + 1)
  local armature = base .. "_armature" .. postfix
  if not MainScene:HasObject(armature) then return false end
  local mesh = unit:GetGeomObjectName()
  unit:AddSkeletalAnimation("Move", armature, mesh, cycle.move[1], cycle.move[2])
  unit:AddSkeletalAnimation("Rest", armature, mesh, cycle.rest[1], cycle.rest[2])
  unit:AddSpeedDependentAnimation("Move", cycle.stride)
  unit:SetVariable("Animated", "yes")
  return true
end

local function Play(unit, name)
  if unit:GetVariable("Animated") and unit:GetVariable("Playing") ~= name then
    unit:StartUnblockedAnimation(name, -1, true, false)
    unit:SetVariable("Playing", name)
  end
end

-- Steps toward a point once a frame until there (or given up after a while).
local function WalkTo(unit, target, limit)
  local stop = Proxy:GetTime() + (limit or 60)
  Play(unit, "Move")
  unit:FollowPath(target[1], target[2], target[3])
  coroutine.yield()
  while not unit:OnPosition() and Proxy:GetTime() < stop do
    unit:FollowPath(target[1], target[2], target[3])
    coroutine.yield()
  end
  Play(unit, "Rest")
end

local function Idle(seconds)
  local stop = Proxy:GetTime() + seconds
  while Proxy:GetTime() < stop do coroutine.yield() end
end

local function Between(a, b) return a + (b - a) * math.random() end

-- Brings a unit that stands off the surface onto it.
local function Settle(unit)
  local p = unit:GetPosition()
  if not unit:IsValidSurfacePosition(p[1], p[2], p[3]) then
    local q = unit:GetRandomSurfacePosition()
    if q then unit:ForceSetPosition(q[1], q[2], q[3]) end
  else
    unit:ForceSetPosition(p[1], p[2], p[3])
  end
end

-- The children: walk to a place near home, look about, now and then run back to the bench.
function Unit:Child()
  self:SetUserAngleZ(FacingTurn)
  AddCycles(self, self:GetName(), Cycles.person)
  Settle(self)
  local home = self:GetPosition()
  self:SetSpeed(Cycles.person.stride)
  self:SetRotationSpeed(160)
  while true do
    local target
    if Family.bench and math.random() < 0.25 then
      target = self:GetRandomSurfacePositionEx(Family.bench[1], Family.bench[2], Family.bench[3], 1.5, 4)
    else
      target = self:GetRandomSurfacePositionEx(home[1], home[2], home[3], 3, 14)
    end
    WalkTo(self, target, 45)
    Idle(Between(2, 6))
  end
end

-- The parents: the sitting pair and the hugging pair take turns in the same place.
local function ShowPair(a, b, show)
  if a then a:SetVisible(show) end
  if b then b:SetVisible(show) end
end

-- Those who stay keep the place and facing the pack gave them (no transform is written).
function Unit:Still()
  while true do coroutine.yield() end
end

function Unit:Parents()
  while true do
    ShowPair(Family.fatherSit, Family.motherSit, true)
    ShowPair(Family.fatherHug, Family.motherHug, false)
    Idle(Between(25, 40))
    ShowPair(Family.fatherHug, Family.motherHug, true)
    ShowPair(Family.fatherSit, Family.motherSit, false)
    Idle(Between(6, 10))
  end
end

-- The dog: sits a while, then eats a while.
function Unit:Dog()
  while true do
    ShowPair(Family.dogSit, nil, true)
    ShowPair(Family.dogEat, nil, false)
    Idle(Between(12, 20))
    if Family.dogEat then
      ShowPair(Family.dogEat, nil, true)
      ShowPair(Family.dogSit, nil, false)
      Idle(Between(6, 10))
    end
  end
end

-- A rabbit: short hops about the lawn with pauses to nibble.
function Unit:Rabbit()
  self:SetUserAngleZ(FacingTurn)
  AddCycles(self, "Rabbit_01", Cycles.rabbit)
  Settle(self)
  self:SetSpeed(Cycles.rabbit.stride)
  self:SetRotationSpeed(240)
  local home = self:GetPosition()
  while true do
    local p = self:GetPosition()
    local target = self:GetRandomSurfacePositionEx(p[1], p[2], p[3], 0.8, 3)
    local d = math.sqrt((target[1] - home[1]) ^ 2 + (target[2] - home[2]) ^ 2)
    if d > 12 then target = self:GetRandomSurfacePositionEx(home[1], home[2], home[3], 0.5, 3) end
    WalkTo(self, target, 8)
    Idle(Between(0.5, 4))
  end
end

Family = {}

function lua_Proxy:Init()
  self:GetScene()
end

function lua_Proxy:Render()
end

function lua_Proxy:CameraChanged()
end

function UnitManager:Init()
  Family.son = AddUnit(self, "Son", nil, "Child")
  Family.daughter = AddUnit(self, "Daughter", nil, "Child")
  Family.fatherSit = AddUnit(self, "Father_sit", nil, "Parents")
  Family.motherSit = AddUnit(self, "Mother_sit", nil, "Still")
  Family.fatherHug = AddUnit(self, "Father_hug", nil, "Still")
  Family.motherHug = AddUnit(self, "Mother_hug", nil, "Still")
  Family.dogSit = AddUnit(self, "Dog_sit", nil, "Dog")
  Family.dogEat = AddUnit(self, "Dog_eat", nil, "Still")
  local seat = Family.fatherSit or Family.motherSit
  if seat then Family.bench = seat:GetPosition() end
  -- The parents and the dog stay where the pack put them; the children and rabbits do not push
  -- them away.
  local function Each(keys, f)
    for _, k in ipairs(keys) do
      if Family[k] then f(Family[k]) end
    end
  end
  Each({"fatherSit", "motherSit", "fatherHug", "motherHug", "dogSit", "dogEat"},
       function(u) u:SetGetPositionFromSurface(false) end)
  -- The hugging pair and the eating dog share their places with the sitting ones: only one of
  -- each shows, and the hidden one takes no room.
  Each({"fatherHug", "motherHug", "dogEat"}, function(u) u:SetRadius(-0.001) end)
  Each({"son", "daughter"}, function(u) u:AllowAvoidingCollisions(true) end)
  if MainScene and FirstObject(MainScene, Candidates("Rabbit_01").dummy) then
    for _ = 1, 5 do
      local r = AddUnit(self, "Rabbit_01", "Rabbit", "Rabbit")
      if r then
        local p = r:GetPosition()
        r:SetRandomPosition(p[1], p[2], p[3], 2 + 4 * math.random())
      end
    end
  end
end
