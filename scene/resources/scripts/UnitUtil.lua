-- Utilities of the unit scripts: the vector type of every position the engine returns, and
-- blocking helpers that step once a frame from inside the engine's coroutines.

Vector = {}
Vector.__index = Vector

function Vector.new(x, y, z)
  return setmetatable({x or 0, y or 0, z or 0}, Vector)
end

setmetatable(Vector, {__call = function(_, x, y, z) return Vector.new(x, y, z) end})

function Vector.__add(a, b) return Vector.new(a[1] + b[1], a[2] + b[2], a[3] + b[3]) end
function Vector.__sub(a, b) return Vector.new(a[1] - b[1], a[2] - b[2], a[3] - b[3]) end
function Vector.__unm(a) return Vector.new(-a[1], -a[2], -a[3]) end
function Vector.__mul(a, b)
  if type(a) == "number" then a, b = b, a end
  if type(b) == "number" then return Vector.new(a[1] * b, a[2] * b, a[3] * b) end
  return a[1] * b[1] + a[2] * b[2] + a[3] * b[3]
end
function Vector.__div(a, s) return Vector.new(a[1] / s, a[2] / s, a[3] / s) end
function Vector.__eq(a, b) return a[1] == b[1] and a[2] == b[2] and a[3] == b[3] end
function Vector.__tostring(a) return string.format("(%g, %g, %g)", a[1], a[2], a[3]) end

function Vector.Length(a) return math.sqrt(a[1] * a[1] + a[2] * a[2] + a[3] * a[3]) end
function Vector.Length2D(a) return math.sqrt(a[1] * a[1] + a[2] * a[2]) end
function Vector.Distance(a, b) return Vector.Length(a - b) end
function Vector.Dot(a, b) return a[1] * b[1] + a[2] * b[2] + a[3] * b[3] end
function Vector.Cross(a, b)
  return Vector.new(a[2] * b[3] - a[3] * b[2], a[3] * b[1] - a[1] * b[3], a[1] * b[2] - a[2] * b[1])
end
function Vector.Normalize(a)
  local l = Vector.Length(a)
  if l == 0 then return Vector.new(0, 0, 0) end
  return a / l
end

-- Blocking helpers: each yields once a frame until its condition holds, so they may only be
-- called from a coroutine that the engine resumes every frame.

function WaitFrames(n)
  for _ = 1, n do coroutine.yield() end
end

function Wait(seconds)
  local stop = Proxy:GetTime() + seconds
  while Proxy:GetTime() < stop do coroutine.yield() end
end

function WaitForAnimation(object, name)
  while object:IsAnimationStarted(name) do coroutine.yield() end
end

function PlayAnimation(object, name, cycles)
  object:StartAnimation(name, cycles or 1, false, false)
  WaitForAnimation(object, name)
end
