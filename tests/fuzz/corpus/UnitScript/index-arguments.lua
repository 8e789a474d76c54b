UnitSurface = 'Walk_surface_01'
WidthCells = 20 HeightCells = 20
function lua_Proxy:Init() MainScene = self:GetScene() end
function UnitManager:Init() end

function lua_Proxy:Render()
  local g = MainScene:GetGeomObject('Box01')
  g:SetMaterial('Stone', 1e10) g:SetMaterial('Stone', math.huge) g:GetMaterialName(0/0)
  g:AddMeshAnimation('m', 0, 1e10)
  local o = MainScene:GetObject('Box01'); assert(MainScene:GetObject('Box01') == g)
end
