-- The units of the scene. This first share sets up the walk surface and the script hooks; the
-- units themselves come with the unit classes.

UnitSurface = "Walk_surface_01"
LoadSurface = false
SaveSurface = false
WidthCells = 200
HeightCells = 200

function lua_Proxy:Init()
  self:GetScene()
end

function lua_Proxy:Render()
end

if UnitManager then
  function UnitManager:Init()
  end
end
