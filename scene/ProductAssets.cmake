# The product scene's own binary assets: the textures its packs embed, painted by texgen, and the
# five packs built by scenegen from scene/assets/*.scene, into ${CMAKE_BINARY_DIR}/scene/assets/
# (target hm_product_assets). The text assets (lists, meta-effects, the water effect) are listed in
# resources.txt straight from scene/assets/.
include(${CMAKE_SOURCE_DIR}/tools/Assets.cmake)

set(hm_product_assets_dir ${CMAKE_BINARY_DIR}/scene/assets)
set(images_dir ${hm_product_assets_dir}/textures)
set(src ${CMAKE_CURRENT_SOURCE_DIR}/assets)

# name:painter:size:format[:seed] - every image a pack embeds (the packs name them as <name>.dds).
set(textures
  grass:grass:512:dxt1         earth:earth:256:dxt1          stone:stone:256:dxt1
  rock:rock:256:dxt1           clothes:folds:256:dxt1
  bark:bark:256:dxt1           plaster:plaster:512:dxt1      rooftiles:rooftiles:256:dxt1
  planks:planks:256:dxt1       metal:metal:256:dxt1          glass:glass:128:dxt5
  fabric:plaster:128:dxt1:3     water:water:256:dxt1          water_normals:waternormals:256:dxt1
  waterfall:waterfall:256:dxt5 foam:foam:256:dxt5
  leaves:leaves:256:dxt5       foliage:foliage:256:dxt5:1    foliage_dark:foliage:256:dxt5:2
  grassblades:grassblades:256:dxt5 lightmap:lightmap:128:dxt1
  sky:sky:1024x512:dxt1        sun:sunhalo:128:dxt5
  butterfly01:butterfly:128:dxt5:1 butterfly02:butterfly:128:dxt5:2 butterfly03:butterfly:128:dxt5:3)
set(images)
foreach(entry ${textures})
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 name)
  list(GET entry 1 painter)
  list(GET entry 2 size)
  list(GET entry 3 format)
  list(LENGTH entry fields)
  set(seed 1)
  if(fields GREATER 4)
    list(GET entry 4 seed)
  endif()
  hm_texture(${name}.dds PAINTER ${painter} SIZE ${size} FORMAT ${format} SEED ${seed} DIR ${images_dir} OUT file)
  list(APPEND images ${file})
endforeach()

set(packs)
# Each pack from <stem>.scene; Terrain.scene is the ground the packs include.
foreach(pack Hollowmere.SSS Units.SSS Rabbit.SSS Butterflies.SSS Skybox.sss)
  get_filename_component(stem ${pack} NAME_WE)
  hm_scene_pack(${pack} DESCRIPTION ${src}/${stem}.scene IMAGES ${images_dir} DIR ${hm_product_assets_dir}
                DEPENDS ${images} ${src}/Terrain.scene OUT file)
  list(APPEND packs ${file})
endforeach()
add_custom_target(hm_product_assets ALL DEPENDS ${packs})

# The main pack with its cut-out cards and its ground's cells whole: what the trimming and the
# ground's merged cells are measured and compared against (the frame benchmark's alternating mode,
# the scene assets' pictures).
hm_scene_pack(Hollowmere_whole.SSS DESCRIPTION ${src}/Hollowmere.scene IMAGES ${images_dir}
              DIR ${hm_product_assets_dir}/whole DEPENDS ${images} ${src}/Terrain.scene
              OPTIONS --no-trim --no-simplify OUT whole_pack)
add_custom_target(hm_whole_cards_pack DEPENDS ${whole_pack})
