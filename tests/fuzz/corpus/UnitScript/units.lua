UnitSurface = 'Walk_surface_01'
WidthCells = 20 HeightCells = 20
function lua_Proxy:Init() MainScene = self:GetScene() end
function lua_Proxy:Render() Frames = (Frames or 0) + 1 end
function lua_Proxy:CameraChanged() end
function Unit:Walk()
  self:SetSpeed(2)
  self:SetBoundingBoxScale(3)
  while true do
    local p = self:GetRandomSurfacePosition()
    if p then self:FollowPath(p[1], p[2], p[3]) end
    coroutine.yield()
  end
end
function UnitManager:Init()
  self:AddUnit('Man_Dummy01', 'Man_Body', 'Man', 'Walk')
  self:Clone('Man', '_2', 'Walk')
  self:AddCustomPathPoint(0, 0, 0) self:AddCustomPathPoint(5, 0, 0) self:AddCustomPathPoint(1, 1e10, 0)
  self:BuildCustomPath('FilletRect', 'round')
end
