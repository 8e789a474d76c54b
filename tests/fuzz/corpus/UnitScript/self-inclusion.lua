UnitSurface = 'Walk_surface_01'
WidthCells = 20 HeightCells = 20
function lua_Proxy:Init() MainScene = self:GetScene() end
function UnitManager:Init() end

function lua_Proxy:Render() end
dofileFromStorage('Units.lua')
