// The script classes as scripts call them: every method's results and every error path.
#include "ScriptFixture.h"

#include <functional>

#include "Scene/Camera.h"
#include "Scripting/lua_Scene.h"

namespace hmtest {
namespace {

// Starts the minimal units for each test and leaves four Lua globals behind: S for the main scene
// and o, g and a for the wrappers of Lamp01, Box01 and Anim01. The tests drive these through Exec
// and then check the same objects from C++ through Find, so a result is compared with the engine's
// own state and not just with what the wrapper reports.
class WrapperTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    Start(MinimalUnits());
    // A fatal failure in SetUp keeps the test body from running, so no test uses a controller that
    // did not start. The log is printed because it holds the reason.
    ASSERT_TRUE(m_Controller->m_bInitialized) << Log();
    // Exec returns the error text, so an empty string means the chunk ran through. The names are
    // globals because locals end with their chunk and later Exec calls could not see them.
    ASSERT_EQ(Exec("S = MainScene; o = S:GetObject('Lamp01'); g = S:GetGeomObject('Box01');"
                   "a = S:GetObject('Anim01')"),
              "");
  }
  // Gives an object's place in the world from the fourth row of its world matrix, where Direct3D's
  // row-vector matrices keep the translation. It reads the stored matrix, so after a change of
  // parent UpdateAll has to run first. The name must be in the scene, since the result of Find is
  // used directly.
  D3DXVECTOR3 World(const char* name) {
    const D3DXMATRIX& m = Find(name)->m_WorldMatrix;
    return D3DXVECTOR3(m._41, m._42, m._43);
  }
  // Recomputes the world matrices of the whole scene, depth first. The root itself is not updated:
  // its children get the identity as parent matrix, so their world matrix follows from their local
  // one alone.
  void UpdateAll() {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (Object* c : m_Scene->m_pRoot->m_Children) {
      // A std::function held by reference lets the lambda call itself by name, which an auto
      // variable could not do.
      std::function<void(Object*, const D3DXMATRIX&)> update = [&](Object* p, const D3DXMATRIX& parent) {
        p->Update(parent);
        // The children come after p->Update because they are given p's new world matrix. In the
        // other order they would lag one update behind their parent.
        for (Object* k : p->m_Children) update(k, p->m_WorldMatrix);
      };
      update(c, identity);
    }
  }
};

// Bad arguments, objects that are missing or not attached: one log line each, no Lua error.
TEST_F(WrapperTest, BadArgumentsAreLoggedOnceEach) {
  // One Lua chunk and a piece of the log it must cause. Where a method also has a result on
  // failure, the chunk asserts it: GetDistanceToUnit(5) has to log its line and still return 0.
  struct Case {
    const char* code;
    // A fragment is enough. The RegisterInCtrl case with 'NoFunction' gives just "LUA: ", so the
    // rest of that message may change without breaking the test.
    const char* expected;
  } cases[] = {
      {"o:SetPosition(1, 2)", "Object Error: bad parameters at function Object::SetPosition\n\tObject name: \"Lamp01\"\n"},
      {"o:AddAnimation('x', 1)", "Units Error: bad parameters at function AnimationController::AddAnimation\n"},
      {"o:StartAnimation('x', 1, true)", "Units Error: bad parameters at function AnimationController::Start\n"},
      {"o:StartAnimation('none', 1, true, false)",
       "Error at function AnimationController::Start no animation with given name \"none\".\n"},
      {"o:StopAnimation('x')", "Units Error: bad parameters at function AnimationController::Stop\n"},
      {"o:StopAnimation('none', true)", "Error at function AnimationController::Stop no animation with given name \"none\".\n"},
      {"o:Link(lua_Object())", "lua_Object::Link lua_Object does not have attached Object\n"},
      {"o:Unlink(lua_Object())", "lua_Object::Unlink lua_Object does not have attached Object\n"},
      {"o:Unlink(a)", "lua_Object::Unlink \"Anim01\" is not a child of \"Lamp01\"\n"},
      {"o:Link(o)", "lua_Object::Link \"Lamp01\" cannot be linked below itself or its descendant \"Lamp01\"\n"},
      {"o:Clone(nil)", "Object Error: bad parameters at function lua_Object::Clone\n\tObject name: \"Lamp01\"\n"},
      {"g:Clone('_c')", "Object Error: bad parameters at function lua_GeomObject::Clone\n\tObject name: \"Box01\"\n"},
      {"assert(o:IsAnimationStarted() == false)",
       "Object Error: bad parameter(1) at function lua_Object::IsAnimationStarted. expected string\n"},
      {"o:IsAnimationStarted('none')",
       "ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown animation \"none\".\n"},
      {"o:OutputDebugInfo(1)", "Object Error: bad parameters at function lua_Object::OutputDebugInfo\n"},
      {"o:SetBoundingBoxSize('a')", "Object Error: bad parameters at function lua_Object::SetBoundingBoxSize\n"},
      {"o:SetStartAnimationFromParent(true, 1)",
       "Error at function lua_Object::SetStartAnimationFromParent bad parameter 2 expected boolean.\n"},
      {"o:SetStartAnimationFromParent(1, true)",
       "Error at function lua_Object::SetStartAnimationFromParent bad parameter 1 expected boolean.\n"},
      {"assert(o:GetDistanceToUnit(5) == 0)",
       "Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n\tObject name: \"Lamp01\"\n"},
      {"assert(o:GetDistanceToCamera() == 0)",
       "Error at function lua_Object::GetDistanceToCamera the scene has no active camera.\n"},
      {"o:SetAnimationSpeed('x')", "Error: bad parameter(2) at function lua_Object::SetAnimationSpeeed. expected number\n"},
      {"o:SetAnimationSpeed(nil, 2)", "Error: bad parameter(1) at function lua_Object::SetAnimationSpeeed. expected string\n"},
      {"o:SetAnimationSpeed('none', 2)",
       "Error at function AnimationController::SetAnimationSpeed no animation with given name \"none\".\n"},
      {"o:RotateX('a')", "Object Error: bad parameter (1) at function lua_Object::RotateX expected number\n"},
      {"o:RotateY()", "Object Error: bad parameter (1) at function lua_Object::RotateY expected number\n"},
      {"o:RotateZ({})", "Object Error: bad parameter (1) at function lua_Object::RotateZ expected number\n"},
      {"o:RotateParentZ(true)", "Object Error: bad parameter (1) at function lua_Object::RotateParentZ expected number\n"},
      {"o:SetScale()", "Object Error: bad parameter (1) at function lua_Object::SetScale expected number\n"},
      {"g:SetVisible(1)", "Object Error: bad parameters at function lua_GeomObject::SetVisible\n"},
      {"g:AddMeshAnimation('m', 1)", "\tlua_GeomObject name: \"Box01\"\n"},
      {"g:AddSkeletalAnimation('s', 'Man_Bip01', 0)", "\tlua_GeomObject name: \"Box01\"\n"},
      {"g:AddSkeletalAnimation('s', 'NoBone', 0, 10)", "Error while adding animation no object with name \"NoBone\"\n"},
      {"g:SetMaterial('Stone')",
       "lua_GeomObject Error: bad parameter 2 at function lua_GeomObject::SetMaterial expected number.\n"
       "\tlua_GeomObject name: \"Box01\"\n"},
      {"g:SetMaterial(nil, 0)",
       "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::SetMaterial expected string.\n"},
      {"g:SetMaterial('NoMaterial', 0)", "Error at function lua_GeomObject::SetMaterial, no material with name NoMaterial.\n"},
      {"g:SetMaterial('Wood', -1)", "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [0, 0].\n"},
      {"g:SetMaterial('Wood', 1)", "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [0, 0].\n"},
      {"g:SetMaterial('Wood', 1e10)", "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [0, 0].\n"},
      {"assert(g:GetMaterialName(1e10) == '')",
       "Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [0, 0].\n"},
      {"g:SetMaterial('Wood', math.huge)", "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [0, 0].\n"},
      {"assert(g:GetMaterialName(math.huge) == '')",
       "Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [0, 0].\n"},
      {"g:SetMaterial('Wood', -math.huge)", "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [0, 0].\n"},
      {"assert(g:GetMaterialName(-math.huge) == '')",
       "Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [0, 0].\n"},
      {"g:SetMaterial('Wood', 0/0)", "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [0, 0].\n"},
      {"assert(g:GetMaterialName(0/0) == '')",
       "Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [0, 0].\n"},
      {"g:SetMaterial('Wood', -1e10)", "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [0, 0].\n"},
      {"assert(g:GetMaterialName(-1e10) == '')",
       "Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [0, 0].\n"},
      {"g:AddMeshAnimation('m', 0, 1e10)", "\tlua_GeomObject name: \"Box01\"\n"},
      {"g:AddMeshAnimation('m', 0/0, 10)", "\tlua_GeomObject name: \"Box01\"\n"},
      {"g:AddSkeletalAnimation('s', 'Man_Bip01', -math.huge, 10)", "\tlua_GeomObject name: \"Box01\"\n"},
      {"o:AddAnimation('x', 0, 2^31)", "Units Error: bad parameters at function AnimationController::AddAnimation\n"},
      {"o:StartAnimation('x', math.huge, true, false)", "Units Error: bad parameters at function AnimationController::Start\n"},
      {"g:GetMaterialName()",
       "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::GetMaterialName expected number.\n"},
      {"assert(g:GetMaterialName(-1) == '')",
       "Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [0, 0].\n"},
      {"assert(lua_Object():GetPosition() == nil)", "lua_Object::GetPosition lua_Object does not have attached Object\n"},
      {"lua_GeomObject.new(lua_GeomObject):IsVisible()",
       "lua_GeomObject::IsVisible lua_GeomObject does not have attached Object\n"},
      {"lua_Object():SetMatrixFromObject(o)", "lua_Object::SetMatrixFromObject lua_Object does not have attached Object\n"},
      {"assert(S:GetObject() == nil)", "Error in function Scene:GetObject bad parameters\n"},
      {"assert(S:GetObject('Nope') == nil)", "Error in function Scene:GetObject() no object with name \"Nope\"\n"},
      {"assert(S:GetGeomObject('Lamp01') == nil)", "Error in function Scene:GetGeomObject() no object with name \"Lamp01\"\n"},
      {"S:FillTableWithObjectNames({})", "Error at function CUnit::FillTableWithObjects bad parameter 1, expected string.\n"},
      {"S:FillTableWithObjectNames('.*')", "Error at function CUnit::FillTableWithObjects invalid parameter count.\n"},
      {"assert(S:FillTableWithObjectNames({}, '(') == 0)",
       "Error at function CUnit::FillTableWithObjects invalid regular expression \"(\".\n"},
      {"S:FillTableWithGeomObjectNames({})",
       "Error at function Scene::FillTableWithGeomObjectNames bad parameter 1, expected string.\n"},
      {"S:FillTableWithGeomObjectNames({}, {}, '.*')",
       "Error at function Scene::FillTableWithGeomObjectNames invalid parameter count.\n"},
      {"assert(S:FillTableWithGeomObjectNames({}, '[') == 0)",
       "Error at function Scene::FillTableWithGeomObjectNames invalid regular expression \"[\".\n"},
      {"S:CloneUnitObject('Box01', {})", "Error at function Scene::CloneUnitObject bad parameter 2, expected string.\n"},
      {"S:CloneUnitObject({}, '_2', false)", "Error at function Scene::CloneUnitObject bad parameter 1, expected string.\n"},
      {"S:CloneUnitObject('Nope', '_2')", "Error at function Scene::CloneUnitObject. Failed to find unit object Nope in scene.\n"},
      {"assert(S:HasObject() == false)", "Error in function Scene:GetObject bad parameters\n"},
      {"assert(Proxy:GetSceneByName() == nil)",
       "Error: Bad parameter(1) at function lua_Proxy::GetSceneByName expected string.\n"},
      {"Proxy:RegisterInCtrl('a', 'b', true)", "Error: Bad parameter(4) at function lua_Proxy::RegisterInCtrl expected string\n"},
      {"Proxy:RegisterInCtrl('a', 'b', 'c', 'd')",
       "Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n"},
      {"Proxy:RegisterInCtrl('a', nil, true, 'f')",
       "Error: Bad parameter(2) at function lua_Proxy::RegisterInCtrl expected string\n"},
      {"Proxy:RegisterInCtrl(nil, 'b', true, 'f')",
       "Error: Bad parameter(1) at function lua_Proxy::RegisterInCtrl expected string\n"},
      {"Proxy:RegisterInCtrl('NewGlobal', 'b', true, 'NoFunction')", "LUA: "},
      {"assert(Proxy:GetCtrlValue() == nil)", "Error: Bad parameter(1) at function lua_Proxy::GetLuaString expected string.\n"},
      {"assert(Proxy:ValueChanged() == nil)", "Error: Bad parameter(1) at function lua_Proxy::ValueChanged expected string.\n"},
      {"Proxy:SendMessage()", "Error: Bad parameter(1) at function lua_Proxy::SendMessage expected string.\n"},
      {"local p = lua_Proxy(); assert(p:GetCtrlValue('x') == nil)",
       "Error at function lua_Proxy::GetCtrlValue TunningControl is not set.\n"},
      {"local p = lua_Proxy(); assert(p:ValueChanged('x') == nil)",
       "Error at function lua_Proxy::ValueChanged TunningControl is not set.\n"},
      {"lua_Proxy():RegisterInCtrl('a', 'b', false, 'f')",
       "Error at function lua_Proxy::RegisterInCtrl TunningControl is not set.\n"},
  };
  // All cases share one Lua state and one scene, so a case that changed o, g or a would disturb
  // those after it.
  for (const Case& c : cases) {
    // Moving the mark to the end of the log makes Count see this case alone. Several cases expect
    // the very same text, such as the one with the range [0, 0], and without the mark their counts
    // would add up beyond 1.
    m_Mark = g_Log.GetText().size();
    // The empty result shows that a bad argument is only logged: the script goes on after the
    // call.
    EXPECT_EQ(Exec(c.code), "") << c.code;
    EXPECT_EQ(Count(c.expected), 1) << c.code << "\n--- log:\n" << Log();
    EXPECT_EQ(Count("Stack size error"), 0) << c.code << "\n" << Log();
    // A value left on the stack by one call would pile up over the cases, so the stack has to be
    // empty after each of them.
    EXPECT_EQ(lua_gettop(L()), 0) << c.code;
  }
  // The refused RegisterInCtrl calls name 'a' as the global to set. It must still hold the wrapper
  // of Anim01 from SetUp, which shows that a refused call assigns nothing.
  EXPECT_EQ(GlobalString("a"), "<userdata>");
}

// A "lua_GeomObject" made for a name that has a "lua_Object" replaces it: both lookups and the
// global give the one wrapper from then on.
TEST_F(WrapperTest, ANamesNewestWrapperAnswersEveryLookup) {
  EXPECT_EQ(Exec("local o = S:GetObject('Man_Body')\n"
                 "local g = S:GetGeomObject('Man_Body')\n"
                 "assert(o ~= g and Man_Body == g)\n"
                 "assert(S:GetObject('Man_Body') == g, 'GetObject gave the replaced wrapper')\n"
                 "assert(S:GetGeomObject('Man_Body') == g)"),
            "");
}

// Values of another class are Lua errors that name what was expected, never crashes.
TEST_F(WrapperTest, WrongClassesRaiseLuaErrors) {
  // Here the error is looked for in what Exec returns and not in the log, because these calls
  // raise a Lua error that ends the chunk.
  struct Case {
    const char* code;
    const char* error;
  } cases[] = {
      {"Proxy.GetTime(Manager)", "lua_Proxy expected"},
      {"o:Link(g)", "lua_Object expected"},
      {"o:SetMatrixFromObjectAbs(5)", "lua_Object expected"},
      {"o:GetDistanceToUnit(o)", "Unit expected"},
      {"UnitScene:GetGeomObject(5)", "Scene::GetGeomObject: argument 1: string expected, got number"},
      {"UnitScene.GetGeomObject(o, 'x')", "Scene::GetGeomObject: Scene expected, got userdata"},
      {"Ctrl:Get('a')", "TuningControl::Get: argument 2: number expected, got no value"},
      {"Ctrl:AddParameterLink('a', 5)", "TuningControl::AddParameterLink: argument 2: function expected, got number"},
      {"UnitScene:GetGeomObject('Box01'):SetVisible(true)", "GeomObject::SetVisible: argument 2: boolean expected"},
      {"UnitScene:GetGeomObject('Box01'):GetMesh(0).SetEnableHardwareSkinning(UnitScene, true)",
       "Mesh::SetEnableHardwareSkinning: Mesh expected"},
  };
  // A search is used because Lua may put the chunk's name and line before the message. The second
  // Exec is part of the failure message, so it runs only when the check has failed.
  for (const Case& c : cases) EXPECT_NE(Exec(c.code).find(c.error), std::string::npos) << c.code << ": " << Exec(c.code);
}

// The steps build on each other: each one starts from the matrix and the parents that the one
// before it left, so a step moved or removed changes the numbers expected further down.
TEST_F(WrapperTest, TransformsAndParenting) {
  ASSERT_EQ(Exec("o:RotateZ(30); o:SetPosition(1, 2, 3)"), "");
  // The rotation by 30 degrees comes first on purpose. SetPosition has to replace the whole matrix
  // with a plain translation; had it changed only the fourth row, _11 would still be cos 30, about
  // 0.866.
  const D3DXMATRIX& lamp = Find("Lamp01")->m_LocalMatrix;
  EXPECT_FLOAT_EQ(lamp._11, 1);  // the rotation is gone
  EXPECT_FLOAT_EQ(lamp._12, 0);
  EXPECT_EQ(World("Lamp01"), D3DXVECTOR3(1, 2, 3));
  ASSERT_EQ(Exec("local p = o:GetPosition(); assert(p[1] == 1 and p[2] == 2 and p[3] == 3 and getmetatable(p) == Vector)"),
            "");
  // Scaling multiplies what is there and does not set it: twice 2 gives 4.
  ASSERT_EQ(Exec("o:SetScale(2); o:SetScale(2)"), "");
  EXPECT_FLOAT_EQ(Find("Lamp01")->m_LocalMatrix._11, 4);
  EXPECT_FLOAT_EQ(Find("Lamp01")->m_LocalMatrix._41, 1);  // scale before the translation
  // 4 * 0.25 brings the scale back to 1, so after the turn by 90 degrees _12 is the plain sine, 1.
  ASSERT_EQ(Exec("o:SetScale(0.25); o:RotateZ(90)"), "");
  EXPECT_NEAR(Find("Lamp01")->m_LocalMatrix._12, 1, 1e-6);  // x turns towards y
  // Turning by -90 about the parent's axis cancels the rotation, which brings _11 back to 1, but
  // it also carries the position along: (1, 2) becomes (2, -1). RotateZ left the position alone,
  // or _42 would not come out as -1.
  ASSERT_EQ(Exec("o:RotateParentZ(-90)"), "");
  EXPECT_NEAR(Find("Lamp01")->m_LocalMatrix._11, 1, 1e-6);
  EXPECT_NEAR(Find("Lamp01")->m_LocalMatrix._42, -1, 1e-5);  // the translation turns about the parent's z
  // Puts the lamp back at (1, 2, 3) and leaves it turned about x, so that the linking below has a
  // parent whose matrix is not the identity.
  ASSERT_EQ(Exec("o:SetPosition(1, 2, 3); o:RotateX(90); o:RotateY(0)"), "");
  UpdateAll();
  ASSERT_EQ(Exec("local e = g:GetEulerAngles(); assert(e[1] == 0 and e[2] == 0 and e[3] == 0 and getmetatable(e) == Vector)"),
            "");

  // Link keeps the child's place in the world; a cycle or a stranger is refused.
  ASSERT_EQ(Exec("o:Link(a)"), "");
  EXPECT_EQ(Find("Anim01")->m_pParent, Find("Lamp01"));
  // GlobalString gives "<nil>" for a global that is not set, so this shows that no step so far has
  // left an x behind.
  EXPECT_EQ(GlobalString("x"), "<nil>");
  ASSERT_EQ(Exec("assert(a:GetParentName() == 'Lamp01')"), "");
  UpdateAll();
  // Anim01 stood at the origin before it was linked. Had Link kept the local matrix and not the
  // world one, it would now stand with the lamp at (1, 2, 3).
  EXPECT_NEAR(World("Anim01").x, 0, 1e-5);
  EXPECT_NEAR(World("Anim01").y, 0, 1e-5);
  EXPECT_NEAR(World("Anim01").z, 0, 1e-5);
  m_Mark = g_Log.GetText().size();
  // Anim01 is below Lamp01 at this point, so this link would close a loop and a walk such as
  // UpdateAll would never end. The refusal has to leave the lamp below the root.
  ASSERT_EQ(Exec("a:Link(o)"), "");
  EXPECT_EQ(Count("cannot be linked below itself or its descendant"), 1);
  EXPECT_EQ(Find("Lamp01")->m_pParent, m_Scene->m_pRoot);
  // The printout has one object per line, with a dash before the name of a child one level down.
  ASSERT_EQ(Exec("o:PrintHierarchyToLog()"), "");
  EXPECT_EQ(Count("Hierarchy.\n\"Lamp01\"\n-\"Anim01\"\n"), 1) << Log();
  // Unlinking hands the child to the scene's root and does not leave it without a parent, and its
  // place in the world stays the same.
  ASSERT_EQ(Exec("o:Unlink(a)"), "");
  EXPECT_EQ(Find("Anim01")->m_pParent, m_Scene->m_pRoot);
  UpdateAll();
  EXPECT_NEAR(World("Anim01").y, 0, 1e-5);

  // The Abs form copies the other object's world matrix into the local one; the plain form below
  // copies local to local.
  ASSERT_EQ(Exec("a:SetMatrixFromObjectAbs(o)"), "");
  EXPECT_EQ(Find("Anim01")->m_LocalMatrix, Find("Lamp01")->m_WorldMatrix);
  ASSERT_EQ(Exec("a:SetMatrixFromObject(S:GetObject('Man_Dummy01'))"), "");
  EXPECT_EQ(Find("Anim01")->m_LocalMatrix, Find("Man_Dummy01")->m_LocalMatrix);
  // These calls are given valid arguments and need only run without an error. Of their effects
  // just the first flag of SetStartAnimationFromParent is checked, by the line after them.
  ASSERT_EQ(Exec("assert(o.GetDistanceToUnit ~= nil); o:OutputDebugInfo(true); o:SetBoundingBoxSize(4);"
                 "o:SetStartAnimationFromParent(false, true)"),
            "");
  EXPECT_FALSE(Find("Lamp01")->m_bStartAnimationFromParent);
  // The hook lets the distance code ask a test unit for its position. It is a global that outlives
  // the test, so it is taken out again once the distance has been computed.
  g_pfnUnitPosition = TestUnit::Position;
  // DU is a global so that GlobalString can read it. The unit at (1, 2, 7) differs from the lamp
  // only in z, and 7 - 3 gives 4.
  ASSERT_EQ(Exec("local u = Unit(); u:SetPosition(1, 2, 7); DU = o:GetDistanceToUnit(u)"), "");
  g_pfnUnitPosition = nullptr;
  EXPECT_NEAR(std::stod(GlobalString("DU")), 4, 1e-5);  // from (1, 2, 3)
  Camera camera("Camera01", 1.0f, 1.0f, 1.0f, 100.0f);
  m_Scene->m_pActiveCamera = &camera;
  ASSERT_EQ(Exec("D = o:GetDistanceToCamera()"), "");
  // The camera is a local variable, so the scene must let go of it before the test returns, or it
  // would keep a pointer to an object that is gone.
  m_Scene->m_pActiveCamera = nullptr;
  // The expected distance is worked out from the camera's own position, so the test does not
  // depend on where a new camera starts.
  const D3DXVECTOR3 toCamera = World("Lamp01") - *camera.GetPosition();
  EXPECT_NEAR(std::stod(GlobalString("D")), D3DXVec3Length(&toCamera), 1e-4);
}

// The script wrappers (S, o, g) and the lower-level classes reached through UnitScene work on the
// same objects, so what the first blocks change is seen by the last one.
TEST_F(WrapperTest, VisibilityMaterialsAndNames) {
  ASSERT_EQ(Exec("assert(g:IsVisible()); g:SetVisible(false); assert(not g:IsVisible())"), "");
  // Mesh number 0.7 is accepted and lands on mesh 0, the only one Box01 has, so a fraction is cut
  // off before the range is checked.
  ASSERT_EQ(Exec("assert(g:GetMaterialName(0) == 'Stone'); g:SetMaterial('Wood', 0.7);"
                 "assert(g:GetMaterialName(0) == 'Wood'); assert(g:GetName() == 'Box01')"),
            "");
  // The names are joined in the order they were filled in, so the check also fixes that order,
  // here alphabetical.
  ASSERT_EQ(Exec("local t = {}; N = S:FillTableWithObjectNames(t, 'Man.*'); Names = table.concat(t, ',')"), "");
  EXPECT_EQ(GlobalString("N"), "3");
  EXPECT_EQ(GlobalString("Names"), "Man_Bip01,Man_Body,Man_Dummy01");
  // The pattern needs the .* on both sides because it has to match the whole name. Man_Bip01 and
  // Lamp01 are left out as they hold the digit 0 but no letter o.
  ASSERT_EQ(Exec("local t = {}; N = S:FillTableWithGeomObjectNames(t, '.*o.*'); Names = table.concat(t, ',')"), "");
  EXPECT_EQ(GlobalString("Names"), "Box01,Man_Body,Vector");
  ASSERT_EQ(Exec("assert(S:HasObject('Lamp01') and not S:HasObject('Lamp02'))"), "");
  ASSERT_EQ(Exec("assert(S:GetObject('Lamp01') == o and Lamp01 == o)"), "");
  ASSERT_EQ(Exec("assert(tostring(o):match('^lua_Object %(.+%)$'))"), "");
  // Scripts may keep fields of their own on a wrapper, and these belong to that wrapper alone:
  // a.Data stays nil. A field named like a method does not hide it, so o.GetName is still a
  // function after 7 was assigned.
  ASSERT_EQ(Exec("o.Data = 5; o.GetName = 7; assert(o.Data == 5 and type(o.GetName) == 'function')"
                 "assert(a.Data == nil and getmetatable(o) == lua_Object)"),
            "");
  // The material prints as Wood because the wrapper set it above. Lamp01 is no geometry object and
  // mesh numbers 1 and -1 are out of range, and each of these gives nil without an error.
  ASSERT_EQ(Exec("assert(tostring(UnitScene):match('^Scene%(0x%x+%)$'))"
                 "assert(tostring(UnitScene:GetGeomObject('Box01')):match('^GeomObject%(Box01, 0x%x+%)$'))"
                 "assert(UnitScene:GetGeomObject('Lamp01') == nil)"
                 "local b = UnitScene:GetGeomObject('Box01'); assert(b:GetName() == 'Box01' and b:GetNumMeshes() == 1)"
                 "assert(b:GetMesh(1) == nil and b:GetMesh(-1) == nil)"
                 "local m = b:GetMesh(0); assert(tostring(m):match('^Mesh%(0x%x+%)$'))"
                 "assert(tostring(m:GetMaterial()):match('^Object%(Wood, 0x%x+%)$'))"
                 "m:GetMaterial():SetEffectNameTemplate('Basic.*'); m:SetEnableHardwareSkinning(true)"
                 "b:EnableAmbient(true, false); b:SetVisible(true, true); b:SetEnableHardwareSkinning(false)"
                 "b:StartMatrixAnimation(0, 1000, 0, 1, 1, false, false)"),
            "");
  // Box01 was hidden through the wrapper at the start of the test, so this is the SetVisible of
  // the lower-level class at work.
  EXPECT_TRUE(Find("Box01")->IsVisible());
  EXPECT_TRUE(static_cast<GeomObject*>(Find("Box01"))->m_bAmbientEnabled);
  // The chunk switched skinning on for the mesh and then off for the whole object, so the object's
  // setting has to reach down to its meshes.
  EXPECT_FALSE(static_cast<GeomObject*>(Find("Box01"))->GetMesh(0)->m_bHardwareSkinning);
}

TEST_F(WrapperTest, ClonesNameWhatTheyMake) {
  ASSERT_EQ(Exec("o:Clone('_copy')"), "");
  ASSERT_NE(Find("Lamp01_copy"), nullptr);
  EXPECT_EQ(Find("Lamp01_copy")->GetType(), 3);
  // The second argument names the object that the clone goes below.
  ASSERT_EQ(Exec("g:Clone('_b', 'Lamp01')"), "");
  ASSERT_NE(Find("Box01_b"), nullptr);
  EXPECT_EQ(Find("Box01_b")->m_pParent, Find("Lamp01"));
  m_Mark = g_Log.GetText().size();
  // The same call again would need the name Box01_b, which is taken by now, so it logs its refusal
  // and raises no error.
  ASSERT_EQ(Exec("g:Clone('_b', 'Lamp01')"), "");
  EXPECT_EQ(Count("Error at function lua_GeomObject::Clone an object named \"Box01_b\" exists.\n"), 1);

  // A unit below its dummy: the geometry of the dummy's hierarchy is cloned, the postfix goes
  // before "_Bip01", and the name returned is the clone's.
  ASSERT_EQ(Exec("Bip = S:CloneUnitObject('Man_Bip01', '_2'); Body = S:CloneUnitObject('Man_Body', '_3', false)"), "");
  EXPECT_EQ(GlobalString("Bip"), "Man_2_Bip01");
  ASSERT_NE(Find("Man_2_Bip01"), nullptr);
  // The dummy itself is not cloned. Below Man_Dummy01 stands Man_Body, and below that Man_Bip01;
  // the copies Man_Body_2 and Man_2_Bip01 repeat this under the same dummy. Only a name with
  // "_Bip01" gets the postfix in the middle, Man_Body gets it at the end.
  EXPECT_EQ(Find("Man_2_Bip01")->m_pParent, Find("Man_Body_2"));
  EXPECT_EQ(Find("Man_Body_2")->m_pParent, Find("Man_Dummy01"));
  EXPECT_EQ(GlobalString("Body"), "Man_Body_3");
  // A top-level object is its own hierarchy: only it is cloned.
  const size_t before = m_Scene->m_Objects.size();
  ASSERT_EQ(Exec("Top = S:CloneUnitObject('Box01', '_4')"), "");
  EXPECT_EQ(GlobalString("Top"), "Box01_4");
  // The count shows that nothing else came along with the clone.
  EXPECT_EQ(m_Scene->m_Objects.size(), before + 1);
  EXPECT_EQ(Find("Box01_4")->m_pParent, m_Scene->m_pRoot);

  // A child's new name that the scene has refuses the whole clone (the scene would refuse the
  // child and lose it).
  m_Mark = g_Log.GetText().size();
  // The first call takes the name Man_Bip01_5; a wrapper's Clone puts the postfix at the end even
  // here. Cloning Man_Body would need that name again for its child, so the second call has to be
  // refused before it adds anything.
  ASSERT_EQ(Exec("S:GetGeomObject('Man_Bip01'):Clone('_5', '') S:GetGeomObject('Man_Body'):Clone('_5', '')"), "");
  EXPECT_EQ(Find("Man_Body_5"), nullptr);
  EXPECT_EQ(Count("ERROR: object \"Man_Bip01_5\" already exists in the scene!\n"), 1) << Log();
  // The clone from the first call is untouched by the refusal of the second.
  EXPECT_EQ(Find("Man_Bip01_5")->m_pParent, Find("Man_Body"));
}

// Patterns and names are bounded before the recursive matcher sees them: past the bounds a
// pattern is refused with its reason and a name matches nothing; within them matching takes no
// time that grows worse than the name's length.
TEST_F(WrapperTest, PatternsAndNamesReachingTheMatcherAreBounded) {
  const std::string kWhat = "Error at function CUnit::FillTableWithObjects invalid regular expression \"";
  // An empty expected text means that the asserts in the chunk are the whole check. The bound on
  // length does not suffice alone: '((((a{50}){50}){50}))' has 21 characters but stands for 50 *
  // 50 * 50 = 125000 repetitions, so it is refused as too complex. A refused pattern over the
  // length limit is logged with its first 100 characters only.
  struct Case {
    const char* code;
    std::string expected;  // in the log
  } cases[] = {
      {"assert(S:FillTableWithObjectNames({}, string.rep('(', 30000)) == 0)",
       kWhat + std::string(100, '(') + "...\" (longer than 512 characters).\n"},
      {"assert(S:FillTableWithObjectNames({}, string.rep('a', 90000)) == 0)",
       kWhat + std::string(100, 'a') + "...\" (longer than 512 characters).\n"},
      {"assert(S:FillTableWithObjectNames({}, '((((a{50}){50}){50}))') == 0)",
       kWhat + "((((a{50}){50}){50}))\" (too complex).\n"},
      {"assert(S:FillTableWithGeomObjectNames({}, '(a)\\\\1') == 0)",
       "Error at function Scene::FillTableWithGeomObjectNames invalid regular expression \"(a)\\1\".\n"},
      // Backtracking would take longer than any limit.
      {"assert(S:FillTableWithObjectNames({}, '(.*)*(.*)*#') == 0)", ""},
      {"assert(S:FillTableWithObjectNames({}, '(a|aa)*(a|aa)*(a|aa)*b') == 0)", ""},
      // Nested look-aheads over a long name: each is walked once for the name.
      {"S:GetObject('Lamp01'):Clone(string.rep('x', 900))\n"
       "assert(S:FillTableWithObjectNames({}, '(.(?=(.(?=(.(?=.*))*))*))*#') == 0)\n"
       "assert(S:FillTableWithObjectNames({}, '(.(?=(.(?=(.(?=.*))*))*))*x') == 1)",
       ""},
      // A clone named past the bound is in the scene, and no pattern lists it.
      {"S:GetObject('Lamp01'):Clone(string.rep('x', 200000))\n"
       "local t = {} S:FillTableWithObjectNames(t, '.*') for _, n in ipairs(t) do assert(#n < 1000) end\n"
       "assert(#t > 5)",
       ""},
      {"assert(S:FillTableWithObjectNames({}, 'Man_(Body|Bip01)') == 2)", ""},
      // A unit's clone of such an object is named as text.
      {"local long = string.rep('y', 200000) g:Clone(long .. '_Bip01', '')\n"
       "assert(S:CloneUnitObject('Box01' .. long .. '_Bip01', '_9') == 'Box01' .. long .. '_9_Bip01')",
       ""},
  };
  // The clones stay in the scene for the cases that follow. The first has 6 + 900 = 906 characters
  // and is still listed, which is why the later chunk asserts names shorter than 1000; the one
  // with 200006 must not show up there.
  for (const Case& c : cases) {
    m_Mark = g_Log.GetText().size();
    // No time is measured here. A matcher that backtracks without limit would show as a test that
    // does not finish.
    EXPECT_EQ(Exec(c.code), "") << c.code;
    if (!c.expected.empty()) { EXPECT_EQ(Count(c.expected), 1) << c.code << "\n" << Log(); }
  }
  // Lookup by exact name does not go through the matcher, so the long name is found although no
  // pattern lists it.
  EXPECT_NE(Find("Lamp01" + std::string(200000, 'x')), nullptr);
}

TEST_F(WrapperTest, ProxyScenesTuningAndClock) {
  // The proxy's entry points at this local scene, so the scene must outlive the controller. The
  // reset near the end of the test sees to that order.
  Scene other(nullptr);
  other.AddObject(new Object("Far01"));
  lua_Proxy::TSceneEntry* entry = new lua_Proxy::TSceneEntry;
  entry->scene = &other;
  entry->name = "Other";
  m_Controller->GetProxy()->m_Scenes.push_back(entry);
  // A scene found by name is also put in a global of that name, and asking again gives the same
  // wrapper. An unknown name gives nil.
  ASSERT_EQ(Exec("local s = Proxy:GetSceneByName('Other'); assert(s == Other and Proxy:GetSceneByName('Other') == s)"
                 "assert(s:HasObject('Far01') and not s:HasObject('Lamp01'))"
                 "assert(Proxy:GetSceneByName('Nowhere') == nil and Proxy:GetScene() == MainScene)"),
            "");
  // Reading with a default creates the value, so Speed is 2.5 before the script registers it.
  // RegisterInCtrl puts "LuaVariables." before its second argument, while GetCtrlValue takes the
  // full name.
  m_Tuning.Get("LuaVariables.Speed", 2.5f);
  // Registering with true runs the function at once as a coroutine, kept in a global named after
  // it. The yield stops OnSpeed after its first assignment, so Seen is 2.5 and not yet -1. With
  // false no coroutine is made, and the function need not exist.
  ASSERT_EQ(Exec("function OnSpeed(v) Seen = v; coroutine.yield(); Seen = -1 end\n"
                 "Proxy:RegisterInCtrl('Speed', 'Speed', true, 'OnSpeed')\n"
                 "Proxy:RegisterInCtrl('Plain', 'Other', false, 'Unused')\n"
                 "assert(Speed == 2.5 and Seen == 2.5 and Plain == 0 and type(OnSpeed_coroutine) == 'thread')\n"
                 "assert(Unused_coroutine == nil)\n"
                 "assert(Proxy:GetCtrlValue('Units.New') == 0 and Proxy:ValueChanged('Units.New') == false)\n"
                 "assert(Proxy:GetTime() >= 0 and Proxy:GetElapsedTime() >= 0)\n"
                 "Proxy:SendMessage('hello')"),
            "");
  // Asking for an unknown value gave 0 and also created it, as registering 'Other' did.
  EXPECT_TRUE(m_Tuning.HasValue("Units.New"));
  EXPECT_TRUE(m_Tuning.HasValue("LuaVariables.Other"));
  m_Mark = g_Log.GetText().size();
  // An error inside the callback is logged with the coroutine's name and does not reach the script
  // that registered it, so Exec still returns an empty string.
  ASSERT_EQ(Exec("function Boom(v) error('boom ' .. v) end; Proxy:RegisterInCtrl('B', 'B', true, 'Boom')"), "");
  EXPECT_EQ(Count("Error while updating ctrl values (coroutine Boom_coroutine).\nLUA: [string"), 1) << Log();

  // Tuning links call back into Lua while the state lives, and never after it closed.
  ASSERT_EQ(Exec("Ctrl:AddParameterLink('Units.Link', function(v) Linked = v end)"
                 "assert(Ctrl:Get('Units.Get', 7) == 7)"),
            "");
  m_Tuning.SetValue("Units.Link", 0, 4);
  EXPECT_EQ(GlobalString("Linked"), "4");
  m_Controller.reset();
  // There is nothing left to read, as the Lua state went with the controller. The link must simply
  // not call into it any more.
  m_Tuning.SetValue("Units.Link", 0, 5);
}

// The globals Lamp01 and g still hold their wrappers after the scene is deleted. A call on such a
// wrapper raises a Lua error naming the method, unlike a wrapper that never had an object, which
// only logs a line.
TEST_F(WrapperTest, DeletedWrappersReportThemselves) {
  m_Controller->GetProxy()->DeleteScene();
  EXPECT_NE(Exec("Lamp01:GetName()").find("lua_Object::GetName called on a deleted lua_Object"), std::string::npos);
  EXPECT_NE(Exec("g:IsVisible()").find("lua_GeomObject::IsVisible called on a deleted lua_GeomObject"),
            std::string::npos);
  // A new main scene hands out new wrappers.
  ASSERT_EQ(Exec("local s = Proxy:GetScene(); assert(s:GetObject('Lamp01'):GetName() == 'Lamp01')"), "");
  // A full collection runs the finalizers of unreachable wrappers here, while the state is still
  // open and old and new wrappers exist side by side.
  lua_gc(L(), LUA_GCCOLLECT, 0);
}

}  // namespace
}  // namespace hmtest
